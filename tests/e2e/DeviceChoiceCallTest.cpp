/*
 * Tests that command-line device options parse into a TLKDeviceChoice and turn into TLKitOptions,
 * and that unknown names are refused. An end-to-end video call then runs with a camera that cannot
 * be opened, and Alice's virtual sound card is unplugged and plugged back in mid-call.
 */
#include <gtest/gtest.h>

#include "Audio/TLKAudioEngine.h"
#include "Audio/TLKAudioGraph.h"
#include "Call/TLKCallConstants.h"
#include "Call/TLKCallManager.h"
#include "Platform/Audio/VirtualAudioDevice.h"
#include "Support/LogCapture.h"
#include "TLKDeviceChoice.h"
#include "TLKit.h"
#include "Transport/Sim/SimScenario.h"

namespace tlk::test {
namespace {

TEST(DeviceChoiceTest, NamesMapToDevicesAndUnknownOnesAreRefused) {
  const char* argv[] = {"app", "--audio-device=alsa:plughw:1,0", "--camera=none"};
  std::string error;
  // camera=none sets a camera source that lists nothing, while an empty choice leaves both sources
  // unset.
  const auto choice = parseDeviceChoice(3, argv, &error);
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->audio, "alsa:plughw:1,0");
  TLKitOptions options;
  ASSERT_TRUE(applyDeviceChoice(*choice, options, &error));
  ASSERT_TRUE(options.audioDevices);
  ASSERT_TRUE(options.cameras);
  EXPECT_TRUE(options.cameras().empty());

  TLKitOptions defaults;
  ASSERT_TRUE(applyDeviceChoice({}, defaults, &error));
  EXPECT_FALSE(defaults.audioDevices);
  EXPECT_FALSE(defaults.cameras);

  // Unknown back-end names are refused, and the error text mentions unknown.
  for (const TLKDeviceChoice& wrong : {TLKDeviceChoice{.audio = "pulse"}, TLKDeviceChoice{.camera = "usb"}}) {
    EXPECT_FALSE(applyDeviceChoice(wrong, options, &error));
    EXPECT_NE(error.find("unknown"), std::string::npos) << error;
  }
  const char* unknown[] = {"app", "--speaker=on"};
  EXPECT_FALSE(parseDeviceChoice(2, unknown, &error));
  EXPECT_EQ(error, "unknown option --speaker=on");
}

// A camera that cannot be opened leaves the video call to go on with audio; a sound card that goes
// away mid-call has the engine rebuild its graph, which retries until the card is back.
TEST(DeviceChoiceTest, VideoCallGoesOnWithoutACameraAndRecoversALostSoundCard) {
  sim::SimScenario world(5);
  auto card = VirtualAudioDevice::create(world.runtime());
  TLKitOptions options{.service = world.addClient(1001).sdwan.get(), .audioDevices = card};
  // The camera path does not exist, so opening it fails during the call; the failure is only
  // logged and the call goes on.
  ASSERT_TRUE(applyDeviceChoice({.camera = "v4l2:/nonexistent/video9"}, options, nullptr));
  TLKit alice(std::move(options));
  TLKit bob({.service = world.addClient(1002).sdwan.get()});
  for (int64_t uid : {1001, 1002}) world.setLink(uid, {.delayMs = 20});
  LogCapture log(alice.service().logger());

  alice.callManager().callOneOne(1002, 2, {});
  world.runFor(1);
  bob.callManager().accept();
  world.runFor(2);
  ASSERT_EQ(alice.callManager().currentCallState(), TLKCallStateIncall);
  EXPECT_GE(
      log.countStarting(TLKLogLevelError,
                        "failed to get videoDeviceInput: cannot open /nonexistent/video9: No such file"),
      1u);

  // Unplugging stops the graph with a logged error; once the card is plugged back in, the graph is
  // running again within three seconds.
  card->unplug();
  world.runFor(1.5);
  EXPECT_GE(log.countStarting(TLKLogLevelError, "AUGraph: is not running after Start!!!"), 1u);
  EXPECT_FALSE(alice.audioEngine()->audioGraph()->isAUGraphRunning());
  card->plugIn();
  world.runFor(3);
  ASSERT_TRUE(alice.audioEngine()->audioGraph()->isAUGraphRunning());
  // The card must keep cycling, more than 90 cycles in the following second, while the call stays
  // up.
  const int64_t cycles = card->cyclesRun();
  world.runFor(1);
  EXPECT_GT(card->cyclesRun(), cycles + 90);
  EXPECT_EQ(alice.callManager().currentCallState(), TLKCallStateIncall);
  alice.callManager().hangup();
  world.runFor(1);
}

}  // namespace
}  // namespace tlk::test
