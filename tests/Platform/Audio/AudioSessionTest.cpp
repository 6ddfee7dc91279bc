/*
 * Tests AudioSession's output route, its scripted failures and its volume observers. The fixture
 * gives the session its own NotificationCenter and, before each test, observes route-change
 * notifications on it, recording the reason from each userInfo, or -1 when the key is missing. A
 * test can therefore compare the exact sequence of reasons its calls produced.
 */
#include "Platform/Audio/AudioSession.h"

#include <gtest/gtest.h>

#include <vector>

#include "Runtime/Dict.h"
#include "Runtime/NotificationCenter.h"

namespace tlk {
namespace {

class AudioSessionTest : public ::testing::Test {
 protected:
  AudioSessionTest() {
    notifications.addObserver(AudioSession::kRouteChangeNotification, nullptr, [this](const Notification& n) {
      reasons.push_back(dict::getInt64(n.userInfo, AudioSession::kRouteChangeReasonKey).value_or(-1));
    });
  }
  NotificationCenter notifications;
  AudioSession session{notifications};
  std::vector<int64_t> reasons;
};

TEST_F(AudioSessionTest, RouteFollowsDevicesAndOverride) {
  using P = AudioPortType;
  // A fresh session routes output to the built-in receiver.
  EXPECT_EQ(session.currentRoute().outputs, std::vector{P::BuiltInReceiver});
  // The call returns a false result, yet the route still moves to the speaker.
  EXPECT_FALSE(session.overrideOutputAudioPort(AudioSession::PortOverride::Speaker));
  EXPECT_EQ(session.currentRoute().outputs, std::vector{P::BuiltInSpeaker});
  session.setHeadphonesConnected(true);
  EXPECT_EQ(session.currentRoute().outputs, std::vector{P::Headphones});
  session.setBluetoothOutput(P::BluetoothHFP);
  // Bluetooth takes the route over from the headphones and serves as input too.
  EXPECT_EQ(session.currentRoute().outputs, std::vector{P::BluetoothHFP});
  EXPECT_EQ(session.currentRoute().inputs, std::vector{P::BluetoothHFP});
  session.setBluetoothOutput(std::nullopt);
  session.setHeadphonesConnected(false);
  EXPECT_EQ(session.currentRoute().outputs, std::vector{P::BuiltInSpeaker});
  // One reason per route change, in the order of the five calls above: override, headphones in,
  // Bluetooth on, Bluetooth off, headphones out.
  EXPECT_EQ(reasons, (std::vector<int64_t>{4, 1, 1, 2, 2}));
}

TEST_F(AudioSessionTest, ScriptedFailureHitsOnlyTheNextCall) {
  // The armed failure makes only the next SetActive return its message and leave the session
  // inactive; the following call succeeds.
  session.failNext(AudioSession::Operation::SetActive, "busy");
  EXPECT_EQ(session.setActive(true, 0), "busy");
  EXPECT_FALSE(session.isActive());
  EXPECT_EQ(session.setActive(true, 0), std::nullopt);
  EXPECT_TRUE(session.isActive());
}

TEST_F(AudioSessionTest, VolumeObserversSeeOldAndNew) {
  std::vector<std::pair<float, float>> seen;
  // The observer gets the old and the new volume; the returned token removes it, so the change to
  // 0.1 goes unseen. The expected 0.5 is the session's starting volume.
  const auto token = session.observeOutputVolume([&](float o, float n) { seen.emplace_back(o, n); });
  session.setOutputVolume(0.8f);
  session.removeVolumeObserver(token);
  session.setOutputVolume(0.1f);
  EXPECT_EQ(seen, (std::vector<std::pair<float, float>>{{0.5f, 0.8f}}));
}

}  // namespace
}  // namespace tlk
