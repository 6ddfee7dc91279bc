/*
 * End-to-end tests of the TLKit facade on a simulated network. Each test builds Member clients in
 * the fixture's world and drives settings, calls, pushes and notifications through TLKCallManager
 * or TLKit. It advances simulated time with run() and checks the outcome through getters, the
 * engines, captured log lines and what each AppDelegate recorded. Member ties one scenario client
 * to a TLKit whose service is that client's sdwan. establish is the shared one-to-one setup: it
 * calls, waits one simulated second, accepts, waits another second, and then requires both sides
 * to be in call.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Audio/TLKAudioEngine.h"
#include "Call/TLKLocalizedKeys.h"
#include "Data/TLKDataEngine.h"
#include "Platform/System/ApplicationState.h"
#include "Platform/System/HeadlessCallScreen.h"
#include "Platform/System/LocalNotifications.h"
#include "TLKit.h"
#include "Video/OpenGL/TLKGLView.h"
#include "Video/TLKVideoEngine.h"
#include "e2e/CallFixture.h"

namespace tlk::test {
namespace {

// A client as an application builds it: one TLKit on the simulated network.
struct Member {
  // Members initialize in declaration order, so entry exists before kit takes its sdwan as service
  // and before log attaches to that sdwan's logger. app is declared last but is built before the
  // body registers it as a delegate.
  Member(sim::SimScenario& world, int64_t uid, bool ckEnable = false)
      : entry(world.addClient(uid, ckEnable)),
        kit({.service = entry.sdwan.get()}),
        log(entry.sdwan->logger()) {
    kit.callManager().addDelegate(app);
    // Every member's link gets a 25 ms delay, so signals and media need simulated time to arrive;
    // that is why tests call run() between steps.
    world.setLink(uid, sim::LinkConditions{.delayMs = 25});
  }
  TLKCallManager& manager() { return kit.callManager(); }
  std::string state() { return manager().currentCallState(); }

  sim::SimScenario::Client& entry;
  TLKit kit;
  LogCapture log;
  std::shared_ptr<AppDelegate> app = std::make_shared<AppDelegate>();
};

class TLKitTest : public ::testing::Test {
 protected:
  void run(double seconds) { world.runFor(seconds); }
  // The ASSERT_EQs leave only this helper on failure, not the calling test, so a test that goes on
  // after establish runs against a call that may not exist.
  void establish(Member& caller, Member& callee, int64_t mediaType = 1) {
    caller.manager().callOneOne(callee.entry.uid(), mediaType, {});
    run(1);
    callee.manager().accept();
    run(1);
    ASSERT_EQ(caller.state(), TLKCallStateIncall);
    ASSERT_EQ(callee.state(), TLKCallStateIncall);
  }
  // The span only views the string's storage; the temporaries passed in the send calls live until
  // the end of their full expression, which covers the call.
  static std::span<const uint8_t> bytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
  }

  sim::SimScenario world{21};
};

// Each case sets one value and reads it back. An expected value that differs from the one set
// shows clamping: a bitrate of 50 reads 100, a frame rate of 90 reads 60 and a p2p ratio of 150
// reads 100. Bool getters compare as 0 or 1.
TEST_F(TLKitTest, SettingsReachTheirEnginesWithTheirLogTexts) {
  Member alice(world, 1001);
  TLKCallManager& m = alice.manager();
  struct Case {
    const char* name;
    std::function<void()> set;
    std::function<int64_t()> get;
    int64_t expected;
    std::string log;     // the facade's own line, level 2
    bool logged = true;  // some settings are forwarded without one
  };
  const Case cases[] = {
      {"camera position", [&] { m.setCameraPosition(1); }, [&] { return m.getCameraPosition(); }, 1,
       "setCameraPosition: 1"},
      {"max bitrate", [&] { m.setVideoMaxBitrate(50); }, [&] { return m.getVideoMaxBitrate(); }, 100,
       "setVideoMaxBitrate: 50"},
      {"frame rate", [&] { m.setVideoFramerate(90); }, [&] { return m.getVideoFramerate(); }, 60,
       "setVideoFramerate: 90"},
      {"audio quality", [&] { m.setAudioQuality(2); }, [&] { return m.getAudioQuality(); }, 2,
       "setAudioQuality: 2"},
      {"sample rate", [&] { m.setAudioSampleRate(16000); }, [&] { return m.getAudioSampleRate(); }, 16000,
       "setAudioSampleRate: 16000", false},
      {"speaker", [&] { m.setSpeaker(false); }, [&] { return m.isSpeakerOn(); }, 0, "setSpeaker: 0"},
      {"mute", [&] { m.setMute(true); }, [&] { return m.isMuted(); }, 1, "setMute: 1"},
      {"camera", [&] { m.setCameraOn(false); }, [&] { return m.isCameraOn(); }, 0, "setCameraOn: 0"},
      {"denoise", [&] { m.setDenoiseLevel(1); }, [&] { return m.getDenoiseLevel(); }, 1,
       "setDenoiseLevel: 1"},
      {"mixing", [&] { m.setMaxAudioMixingNumber(3); }, [&] { return m.getMaxAudioMixingNumber(); }, 3,
       "setMaxAudioMixingNumber: 3"},
      {"h264", [&] { m.setVideoCodecH264Preferred(true); }, [&] { return m.isH264Preferred(); }, 1,
       "setVideoCodecH264Preferred: 1"},
      {"p2p ratio", [&] { m.setP2pEnabledRatio(150); }, [&] { return m.p2pEnabledRatio(); }, 100,
       "setP2pEnabledRatio: 150"},
      {"green curtain", [&] { m.setGreenCurtain(true); }, [&] { return m.isGreenCurtainOn(); }, 1,
       "setGreenCurtain: 1", false},
      {"alternative AEC", [&] { m.setAlterAECEnabled(true); }, [&] { return m.alterAECEnabled(); }, 1,
       "setAlterAECEnabled: 1", false},
  };
  // The log is cleared before each case, so has() sees only the lines of that case's setter, and
  // logged false requires that no such info line appears.
  for (const Case& c : cases) {
    alice.log.clear();
    c.set();
    EXPECT_EQ(c.get(), c.expected) << c.name;
    EXPECT_EQ(alice.log.has(TLKLogLevelInfo, c.log), c.logged) << c.name;
  }
  // The engines hold them, not the facade.
  EXPECT_EQ(alice.kit.videoEngine()->getVideoFramerate(), 60);
  // The engines keep the clamped frame rate of 60 and the sample rate of 16000 that the facade
  // forwarded.
  EXPECT_EQ(alice.kit.audioEngine()->getAudioSampleRate(), 16000);
}

// The ranges this test pins: frame rate 1 to 60, a video max bitrate of at least 100, and a p2p
// ratio floored at 0 (150 read back as 100 in the previous test). Each out-of-range value logs a
// warning naming the bound.
TEST_F(TLKitTest, OutOfRangeVideoSettingsAreClampedWithAWarning) {
  Member alice(world, 1001);
  TLKCallManager& m = alice.manager();
  m.setVideoFramerate(0);
  EXPECT_EQ(m.getVideoFramerate(), 1);
  EXPECT_TRUE(alice.log.has(TLKLogLevelWarning, "error set video framerate 0 < 1"));
  m.setVideoFramerate(90);
  EXPECT_TRUE(alice.log.has(TLKLogLevelWarning, "error set video framerate 90 > 60"));
  m.setVideoMaxBitrate(50);
  EXPECT_TRUE(alice.log.has(TLKLogLevelWarning, "error set video max bitrate 50 < 100"));
  m.setP2pEnabledRatio(-5);
  EXPECT_EQ(m.p2pEnabledRatio(), 0);
  // A low-end device sends 480p whatever the preset.
  m.setForceLowEnd(true);
  // resetCallPreset(5) still reports success, but the engine gets 4 instead of the 7 that the
  // table in the next test gives for 5.
  EXPECT_TRUE(m.resetCallPreset(5));
  EXPECT_EQ(alice.kit.videoEngine()->getVideoPreset(), 4);
  EXPECT_TRUE(alice.log.has(TLKLogLevelWarning, "low end device, only support preset 480p"));
}

TEST_F(TLKitTest, CallPresetsGiveTheVideoEngineItsPreset) {
  Member alice(world, 1001);
  TLKCallManager& m = alice.manager();
  // The defaults agree with the table's {4, 6} entry: call preset 4 and video preset 6.
  EXPECT_EQ(m.callPreset(), 4);
  EXPECT_EQ(alice.kit.videoEngine()->getVideoPreset(), 6);
  const std::pair<int64_t, int64_t> table[] = {{1, 4}, {2, 4}, {3, 5}, {4, 6}, {5, 7}, {6, 7}};
  for (auto [preset, videoPreset] : table) {
    EXPECT_TRUE(m.resetCallPreset(preset)) << preset;
    EXPECT_EQ(alice.kit.videoEngine()->getVideoPreset(), videoPreset) << preset;
    // The info line carries the call preset number, not the video preset it maps to.
    EXPECT_TRUE(alice.log.has(TLKLogLevelInfo, format("setVideoPreset: %d", preset))) << preset;
  }
  // 8 has no video preset: stored, the engine keeps 7.
  EXPECT_FALSE(m.resetCallPreset(8));
  EXPECT_EQ(m.callPreset(), 8);
  EXPECT_EQ(alice.kit.videoEngine()->getVideoPreset(), 7);
}

TEST_F(TLKitTest, TheBandwidthLimitLivesInTheCallsSession) {
  Member alice(world, 1001);
  Member bob(world, 1002);
  alice.manager().setBandwidthUpperLimit(300);
  EXPECT_TRUE(alice.log.has(TLKLogLevelInfo, "setBandwidthUpperLimit: 300"));
  // A limit set outside a call is logged but has nowhere to live: the getter reads 0 both before
  // and after establish, so the 300 is not carried into the new session.
  EXPECT_EQ(alice.manager().getBandwidthUpperLimit(), 0u);
  establish(alice, bob);
  EXPECT_EQ(alice.manager().getBandwidthUpperLimit(), 0u);
  alice.manager().setBandwidthUpperLimit(150);
  EXPECT_EQ(alice.manager().getBandwidthUpperLimit(), 150u);
  EXPECT_EQ(alice.manager().transportSession()->bandwidthUpperLimit(), 150u);
  // The snapshot taken before the three seconds is used only in the failure message.
  const auto info = alice.manager().networkInfo(1002);
  run(3);
  EXPECT_NE(alice.manager().networkInfo(1002), (std::array<int32_t, 7>{})) << info[0];
  alice.manager().hangup();
  run(1);
  // Hanging up takes the session, and with it the limit and the per-member network info, back to 0
  // and all zeros.
  EXPECT_EQ(alice.manager().getBandwidthUpperLimit(), 0u);
  EXPECT_EQ(alice.manager().networkInfo(1002), (std::array<int32_t, 7>{}));
}

TEST_F(TLKitTest, AppDataAndCommandsReachAllMembersOrOne) {
  Member alice(world, 1001);
  Member bob(world, 1002);
  Member carol(world, 1003);
  // Alice invites bob and carol at once; both accept after one second, and two more seconds let
  // the multiparty call settle before carol's state is required.
  alice.manager().callMultiparty({1002, 1003}, 1, {});
  run(1);
  bob.manager().accept();
  carol.manager().accept();
  run(2);
  ASSERT_EQ(carol.state(), TLKCallStateIncall);

  // The send calls return an error only on failure, so false means accepted. Without a uid the
  // message goes to every other member; with a uid it goes to that member only.
  EXPECT_FALSE(alice.manager().sendAppData(bytes("to all")));
  EXPECT_FALSE(alice.manager().sendAppCommand(bytes("to bob"), 1002));
  EXPECT_FALSE(alice.manager().sendAppData(bytes("data to carol"), 1003));
  EXPECT_FALSE(alice.manager().sendAppCommand(bytes("command to all")));
  run(1);
  // starting("app") keeps the recorded entries with that prefix in arrival order, formatted as
  // kind, sender uid and text. Alice never receives her own messages.
  EXPECT_EQ(bob.app->starting("app"),
            (std::vector<std::string>{"appData 1001 to all", "appCommand 1001 to bob",
                                      "appCommand 1001 command to all"}));
  EXPECT_EQ(carol.app->starting("app"),
            (std::vector<std::string>{"appData 1001 to all", "appData 1001 data to carol",
                                      "appCommand 1001 command to all"}));
  EXPECT_TRUE(alice.app->starting("app").empty());

  // Larger than the data channel carries: refused at once, nothing sent.
  const std::vector<uint8_t> huge(TLKTransportSession::kMaxDataMessageBytes + 1, 'x');
  auto error = alice.manager().sendAppData(huge);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, TLKCallDataNotSentError);
  run(1);
  EXPECT_EQ(bob.app->starting("app").size(), 3u);
}

TEST_F(TLKitTest, MirrorStateReachesTheOtherMembers) {
  Member alice(world, 1001);
  Member bob(world, 1002);
  // Mirror state belongs to a video call.
  for (Member* m : {&alice, &bob}) m->kit.videoEngine()->setVideoPreset(4);
  establish(alice, bob, 2);
  // Alice sets and confirms the transform of her own uid, and one second later bob reads the same
  // horizontal mirror while the vertical one stays off.
  alice.manager().setMirrorHorizontal(true, 1001);
  alice.manager().confirmVideoTransformUid(1001);
  run(1);
  EXPECT_TRUE(alice.manager().isMirrorHorizontalUid(1001));
  EXPECT_TRUE(bob.manager().isMirrorHorizontalUid(1001));
  EXPECT_FALSE(bob.manager().isMirrorVerticalUid(1001));
  // A reset on alice's side also reaches bob and clears his copy.
  alice.manager().resetVideoTransformUid(1001);
  run(1);
  EXPECT_FALSE(bob.manager().isMirrorHorizontalUid(1001));
}

TEST_F(TLKitTest, PerspectiveCorrectionReachesEveryViewOfTheMember) {
  Member alice(world, 1001);
  Member bob(world, 1002);
  for (Member* m : {&alice, &bob}) m->kit.videoEngine()->setVideoPreset(4);
  establish(alice, bob, 2);
  // Each view is built from the watcher's own runtime, logger, notifications, application state
  // and orientation, and it holds only a weak pointer to the watcher's video engine. setUid binds
  // it to the member whose video it shows.
  auto viewOf = [](Member& watcher, int64_t uid) {
    auto view = TLKGLView::initWithFrame(
        ui::Rect::make(0, 0, 320, 240),
        {watcher.entry.sdwan->runtime(), watcher.entry.sdwan->logger(), watcher.kit.notifications(),
         watcher.kit.applicationState(), watcher.kit.deviceOrientation(),
         std::weak_ptr<TLKGLViewRegistry>(watcher.kit.videoEngine())});
    view->setWindow("call window");
    view->setUid(uid);
    return view;
  };
  auto aliceSeesBob = viewOf(alice, 1002);
  // Two views show the same uid: alice's view of bob and bob's view of himself. Both must end up
  // with the same perspective matrix.
  auto bobSeesHimself = viewOf(bob, 1002);
  run(2);
  ASSERT_TRUE(aliceSeesBob->imageBuffer()) << "bob's video reached alice";

  // Alice straightens what bob films.
  TLKQuadrilateral corners{};
  // Before any base rect is set, getBaseRect returns false and fills in TLKDefaultQuadrilateral.
  EXPECT_FALSE(alice.manager().getBaseRect(corners, 1002, false));
  EXPECT_EQ(corners, TLKDefaultQuadrilateral);
  // Eight numbers are four x,y corners. Here the top edge runs from about 0.3 to 0.7 and the sides
  // from about 0.2 to 0.8, so the page is higher than wide.
  alice.manager().setBaseRect({0.3, 0.2, 0.7, 0.25, 0.25, 0.8, 0.75, 0.75}, 1002);
  alice.manager().autoPerspectiveTransform(1002);
  alice.manager().getPerspectiveRect(corners, 1002);
  EXPECT_EQ(corners[1], 0.05f) << "the automatic target of a page higher than wide";
  run(1);
  // The matrix computed on alice's side must reach bob's engine unchanged and be applied to both
  // views.
  const auto matrix = alice.kit.videoEngine()->transforms().transformOf(1002)->matrix;
  ASSERT_TRUE(matrix);
  ASSERT_TRUE(bob.kit.videoEngine()->transforms().transformOf(1002));
  EXPECT_EQ(bob.kit.videoEngine()->transforms().transformOf(1002)->matrix, matrix);
  EXPECT_EQ(aliceSeesBob->perspectiveMatrix(), *matrix);
  EXPECT_EQ(bobSeesHimself->perspectiveMatrix(), *matrix);

  // A new perspective rect gives bob a different matrix, and his local view follows it.
  alice.manager().setPerspectiveRect({0.1, 0.1, 0.9, 0.1, 0.1, 0.9, 0.9, 0.9}, 1002);
  run(1);
  EXPECT_NE(bob.kit.videoEngine()->transforms().transformOf(1002)->matrix, matrix);
  EXPECT_EQ(bobSeesHimself->perspectiveMatrix(),
            *bob.kit.videoEngine()->transforms().transformOf(1002)->matrix);
}

TEST_F(TLKitTest, EngineCallbacksPassThroughToTheDelegates) {
  Member alice(world, 1001);
  TLKCallManager& m = alice.manager();
  // Two onStopAcceptVideo calls leave only one event entry, so only one of the two values reaches
  // the delegates as an event.
  m.onStopAcceptVideo(false);
  m.onStopAcceptVideo(true);
  m.onAudioVolume(7, 1002);
  EXPECT_EQ(alice.app->events, (std::vector<std::string>{"event 10 0", "volume 7 1002"}));
}

// An incoming call's invite, as a push payload carries it.
Dict pushedInvite(int64_t from, int64_t to, int64_t sid, TLKSdwan& clock) {
  // The invite is packed as a signal packet and stamped with the receiving client's server
  // timestamp. It is then placed under "signal" next to an "aps" alert, as a push payload would
  // carry it.
  TLKCallSignal invite(TLKCallSignalInvite, from, to, sid);
  invite.info = Dict{{"relays", {"r1"}}, {"media", 1}};
  TLKSignalPacket packet = invite.packetOfCallSignal();
  packet.signalDict["ts"] = clock.serverTimestampMs();
  return Dict{{"aps", {{"alert", "call"}}}, {"signal", packet.signalDict}};
}

TEST_F(TLKitTest, APushedInviteInTheBackgroundReachesTheCallScreen) {
  Member bob(world, 1002, /*ckEnable=*/true);
  // The transport and the application state are both put into the background before the push
  // arrives.
  bob.entry.transport->setAppInBackground(true);
  bob.kit.applicationState().setState(ApplicationStateKind::Background);
  const int resets = bob.entry.transport->resetCount();
  std::vector<int32_t> results;
  bob.kit.didReceiveRemoteNotification(pushedInvite(1001, 1002, 777, bob.kit.service()),
                                       [&](int32_t result) { results.push_back(result); });
  // With the system call screen in use, an invite that did not come by VoIP push waits 3 s.
  run(4);
  // The push resets the transport exactly once, and the invite still brings bob to the called
  // state for session 777 and reports it to the headless call screen as incoming.
  EXPECT_EQ(bob.entry.transport->resetCount(), resets + 1);
  EXPECT_EQ(bob.state(), TLKCallStateCalled);
  EXPECT_EQ(bob.manager().currentCallInfo().session_id, 777);
  auto* screen = dynamic_cast<HeadlessCallScreen*>(&bob.kit.callScreen());
  ASSERT_NE(screen, nullptr);
  ASSERT_FALSE(screen->reports().empty());
  EXPECT_EQ(screen->reports().front().what, "incoming");
  EXPECT_TRUE(bob.log.countStarting(TLKLogLevelInfo, "didReceiveRemoteNotification: ") == 1);
  // The fetch completes 30 s after the push, with new data.
  run(25);
  // Timeline of the completion: 4 s plus 25 s is 29 s with no result; another 1.5 s gives 30.5 s,
  // by which time the single result 0 has arrived.
  EXPECT_TRUE(results.empty());
  run(1.5);
  EXPECT_EQ(results, std::vector<int32_t>{0});
}

TEST_F(TLKitTest, PushPayloadsWithoutAUsableSignalAreDropped) {
  Member bob(world, 1002);
  struct Case {
    const char* name;
    Dict payload;
    int level;
    const char* log;
  };
  // The invite is padded with 70 KiB to exceed what a push signal may carry.
  Dict huge = pushedInvite(1001, 1002, 778, bob.kit.service());
  huge["signal"]["i"]["pad"] = std::string(70 * 1024, 'x');
  const Case cases[] = {
      {"no signal", Dict{{"aps", {{"alert", "hi"}}}}, TLKLogLevelInfo, "push payload without signal"},
      {"not a dictionary", Dict{{"signal", "invite"}}, TLKLogLevelWarning,
       "push payload with an invalid signal, dropped"},
      {"huge", huge, TLKLogLevelWarning, "push signal of "},
  };
  for (const Case& c : cases) {
    int completions = 0;
    bob.kit.didReceiveRemoteNotification(c.payload, [&](int32_t) { ++completions; });
    // Each case waits 31 s, past the 30 s after which the completion was seen in the previous
    // test, and must produce exactly one completion while bob stays idle. The log is not cleared,
    // but each case counts its own distinct prefix.
    run(31);
    EXPECT_EQ(bob.log.countStarting(c.level, c.log), 1u) << c.name;
    EXPECT_EQ(bob.state(), TLKCallStateIdle) << c.name;
    EXPECT_EQ(completions, 1) << c.name;
  }
}

TEST_F(TLKitTest, ALaunchByAPushTakesItsSignal) {
  Member bob(world, 1002);
  Dict payload = pushedInvite(1001, 1002, 779, bob.kit.service());
  // Launch options without the remote notification key start nothing.
  bob.kit.applicationState().didFinishLaunching(Dict::object());
  run(0.5);
  EXPECT_EQ(bob.state(), TLKCallStateIdle);
  bob.kit.applicationState().didFinishLaunching(
      Dict{{ApplicationState::kLaunchOptionsRemoteNotificationKey, payload}});
  run(0.5);
  EXPECT_EQ(bob.log.countStarting(TLKLogLevelInfo, "app 通过远程推送通知启动 remoteNotificationDic = "), 1u);
  EXPECT_EQ(bob.state(), TLKCallStateCalled);
}

TEST_F(TLKitTest, NotificationsShownWhileActiveAreLeftToTheFramework) {
  Member bob(world, 1002);
  std::vector<uint32_t> options;
  // willPresentNotification takes the notification, returns true, passes presentation option 0 to
  // the completion and logs once.
  EXPECT_TRUE(
      bob.manager().willPresentNotification(Dict{{"s", 1}}, [&](uint32_t o) { options.push_back(o); }));
  EXPECT_EQ(options, std::vector<uint32_t>{0});
  EXPECT_EQ(bob.log.countStarting(TLKLogLevelInfo, "willPresentNotification : "), 1u);
}

class Translator : public TLKCallManagerDelegate {
 public:
  std::optional<std::string> localizedStringOfKey(const std::string& key) override {
    if (key == TLKLocalizedKey_NotificationActionAccept) return "Annehmen";
    return key;  // an unknown key answers itself: the default text stays
  }
};

TEST_F(TLKitTest, NotificationTextsComeFromTheDelegateOrTheDefaults) {
  Member bob(world, 1002);
  auto translator = std::make_shared<Translator>();
  bob.manager().addDelegate(translator);
  // The delegate has to be added before updateLocalizedString, which rebuilds the notification
  // category: accept gets the translation, while reject keeps its default because its key comes
  // back unchanged.
  bob.manager().updateLocalizedString();
  const auto categories = bob.kit.localNotifications().categories();
  ASSERT_EQ(categories.size(), 1u);
  ASSERT_EQ(categories[0].actions.size(), 2u);
  EXPECT_EQ(categories[0].actions[0].title, "Annehmen");
  EXPECT_EQ(categories[0].actions[1].title, "Reject");
}

TEST_F(TLKitTest, TheEntryReportsItsVersionAndLogs) {
  Member alice(world, 1001);
  EXPECT_EQ(alice.kit.sdkVersion(), TLKSdkVersion());
  EXPECT_FALSE(alice.kit.sdkVersion().empty());
  alice.manager().setSpeaker(true);
  // recentLogs holds the facade's lines until clearLogs removes them.
  EXPECT_NE(alice.kit.recentLogs().find("setSpeaker: 1"), std::string::npos);
  alice.kit.clearLogs();
  EXPECT_EQ(alice.kit.recentLogs().find("setSpeaker: 1"), std::string::npos);
}

// A plain test without the fixture: sharedSDK always returns the same object, and the process-wide
// singletons of the call manager, engines and service are the ones that object uses.
TEST(TLKitShared, TheDefaultClientIsOneForTheProcess) {
  TLKit& sdk = TLKit::sharedSDK();
  EXPECT_EQ(&TLKit::sharedSDK(), &sdk);
  EXPECT_EQ(&TLKCallManager::sharedInstance(), &sdk.callManager());
  EXPECT_EQ(TLKAudioEngine::sharedInstance(), sdk.audioEngine());
  EXPECT_EQ(TLKVideoEngine::sharedInstance(), sdk.videoEngine());
  EXPECT_EQ(TLKDataEngine::sharedInstance(), sdk.dataEngine());
  EXPECT_EQ(&sdk.service(), &TLKSdwan::sharedSDK());
  EXPECT_EQ(sdk.callManager().currentCallState(), TLKCallStateIdle);
}

}  // namespace
}  // namespace tlk::test
