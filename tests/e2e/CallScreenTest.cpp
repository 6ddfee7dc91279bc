/*
 * End-to-end tests of the call-screen path and of background ringing. A client added with the
 * second argument true gets a screen double and a callKit record holding the current call's UUID.
 * The tests play the user's answer, decline, mute and audio activation on the screen, then check
 * call states on both sides, media actions, delegate records and the screen's reported and
 * requested actions. The last two tests run without the screen and drive local notifications and
 * their responses instead.
 */
#include <gtest/gtest.h>

#include "e2e/CallFixture.h"

namespace tlk::test {
namespace {

using CallScreenFlow = CallTest;

TEST_F(CallScreenFlow, IncomingCallWaitsForTheScreenAndItsAudio) {
  Client& alice = add(1001);
  Client& bob = add(1002, /*ckEnable=*/true);
  // Media 2 makes this a video call: the incoming report must carry hasVideo, and the media start
  // must show media:2.
  alice.manager->callOneOne(1002, 2, {});
  run(1);
  // A channel invite under the call screen is taken 3 s later as if pushed.
  EXPECT_EQ(bob.state(), TLKCallStateIdle);
  EXPECT_EQ(bob.log->countStarting(TLKLogLevelInfo, "callkit状态下，收到非pushkit过来的invite"), 1u);
  // After the 3 s delay Bob is ringing, and the screen has been told of an incoming call from
  // handle 1001.
  run(3);
  EXPECT_EQ(bob.state(), TLKCallStateCalled);
  auto reports = bob.screen->reports();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports[0].what, "incoming");
  EXPECT_EQ(reports[0].update.remoteHandle, "1001");
  EXPECT_TRUE(reports[0].update.hasVideo);
  ASSERT_TRUE(bob.callKit->currentUUID());
  EXPECT_EQ(bob.app->starting("onReceiveInvite").size(), 1u);  // 0.5 s after, still ringing

  // Answering on the screen puts both sides in the call, but Bob opens no transport until the
  // screen calls activateAudio.
  bob.screen->userAnswers(*bob.callKit->currentUUID());
  run(1);
  EXPECT_EQ(bob.state(), TLKCallStateIncall);
  EXPECT_EQ(alice.state(), TLKCallStateIncall);
  // No media until the screen hands over the audio.
  EXPECT_FALSE(bob.manager->transportSession());
  EXPECT_TRUE(bob.log->has(TLKLogLevelInfo, "wait for callkit active audio session."));
  bob.screen->activateAudio();
  run(0.1);
  ASSERT_TRUE(bob.manager->transportSession());
  EXPECT_EQ(bob.media->actions.back(), "start media sid:" + std::to_string(bob.sid()) + " media:2");
  // A mute on the screen reaches the media layer as mute 1.
  bob.screen->userMutes(*bob.callKit->currentUUID(), true);
  run(0.1);
  EXPECT_EQ(bob.media->actions.back(), "mute 1");
  // A second activation does not open a second session.
  auto first = bob.manager->transportSession();
  bob.screen->activateAudio();
  run(0.1);
  EXPECT_EQ(bob.manager->transportSession(), first);
}

TEST_F(CallScreenFlow, DeclineOnTheScreenIsSentAsReject) {
  Client& alice = add(1001);
  Client& bob = add(1002, true);
  alice.manager->callOneOne(1002, 1, {});
  // Five seconds cover the 3 s delay before a screen-enabled callee starts ringing.
  run(5);
  ASSERT_EQ(bob.state(), TLKCallStateCalled);
  // Ending on the screen before answering counts as a reject. Bob gets onReject and no onCallEnd;
  // Alice gets onReceiveRejected.
  bob.screen->userEnds(*bob.callKit->currentUUID());
  run(1);
  EXPECT_EQ(bob.state(), TLKCallStateIdle);
  EXPECT_EQ(bob.app->starting("onReject").size(), 1u);
  EXPECT_TRUE(bob.app->starting("onCallEnd").empty());
  EXPECT_EQ(alice.app->starting("onReceiveRejected").size(), 1u);
}

TEST_F(CallScreenFlow, HangupGoesThroughTheScreenAndKeepsItsReason) {
  Client& alice = add(1001, true);
  Client& bob = add(1002);
  alice.manager->callOneOne(1002, 1, {});
  run(1);
  // The outgoing call is on the screen and reported connected once answered.
  auto actions = alice.screen->requestedActions();
  // The outgoing call asks the screen for exactly one action, a Start.
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].kind, CallActionKind::Start);
  EXPECT_TRUE(alice.app->has("sound 5") == false);
  bob.manager->accept();
  run(1);
  ASSERT_EQ(alice.state(), TLKCallStateIncall);
  EXPECT_EQ(alice.screen->reports().back().what, "connected");

  // The hang-up is requested as an End action on the screen, and the delegate's end record carries
  // code 1105.
  alice.manager->hangupWithTimeoutConnect();
  run(1);
  EXPECT_EQ(alice.state(), TLKCallStateIdle);
  EXPECT_EQ(alice.screen->requestedActions().back().kind, CallActionKind::End);
  EXPECT_EQ(alice.app->starting("onCallEnd ")[0], "onCallEnd " + std::to_string(alice.sid()) + " 1105");
  EXPECT_EQ(bob.state(), TLKCallStateIdle);
}

TEST_F(CallScreenFlow, HangupWithoutACallOnTheScreenEndsAtOnce) {
  Client& alice = add(1001, true);
  Client& bob = add(1002);
  // With the start action failed, the screen holds no UUID, so the hang-up cannot go through a
  // screen action. Both sides must still go idle.
  alice.screen->failNext("no permission");  // the start action fails: the screen shows no call
  alice.manager->callOneOne(1002, 1, {});
  run(1);
  bob.manager->accept();
  run(1);
  ASSERT_FALSE(alice.callKit->currentUUID());
  alice.manager->hangup();
  run(1);
  EXPECT_EQ(alice.state(), TLKCallStateIdle);
  EXPECT_EQ(bob.state(), TLKCallStateIdle);
}

TEST_F(CallScreenFlow, AppEndNotFromTheScreenTakesTheCallOffIt) {
  Client& alice = add(1001, true);
  Client& bob = add(1002);
  alice.manager->callOneOne(1002, 1, {});
  run(1);
  bob.manager->accept();
  run(1);
  // A hang-up started by the application rather than the screen is reported to the screen as ended
  // and clears its UUID.
  alice.manager->hangupAndCloseSession();
  run(1);
  EXPECT_EQ(alice.state(), TLKCallStateIdle);
  EXPECT_EQ(alice.screen->reports().back().what, "ended");
  EXPECT_FALSE(alice.callKit->currentUUID());
}

TEST_F(CallScreenFlow, BackgroundRingRepeatsStopWhenTheCallStopsRinging) {
  Client& alice = add(1001);
  Client& bob = add(1002);
  // In the background Bob is alerted by a local notification whose identifier is the session id.
  // Later repeats and the final removal refer to that same call.
  bob.appState->setState(ApplicationStateKind::Background);
  bob.entry.transport->setAppInBackground(true);  // the server pushes
  alice.manager->callOneOne(1002, 1, {});
  run(1);
  ASSERT_EQ(bob.state(), TLKCallStateCalled);
  auto history = bob.localNotifications->history();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].identifier, std::to_string(bob.sid()));
  EXPECT_EQ(history[0].title, "Alice invite you to a audio call");
  EXPECT_EQ(history[0].categoryIdentifier, "TLKitCallCategory");
  ASSERT_EQ(bob.localNotifications->delivered().size(), 1u);

  // Repeats at 6 and 13 s bring the history to three entries. After the cancel no further repeat
  // follows, and nothing stays delivered or pending.
  run(14);  // repeats at 6 and 13 s
  EXPECT_EQ(bob.localNotifications->history().size(), 3u);
  EXPECT_TRUE(bob.log->has(TLKLogLevelInfo, "ringtone repeat 2"));
  alice.manager->cancel();
  run(10);  // the 20 s repeat never comes
  EXPECT_EQ(bob.localNotifications->history().size(), 3u);
  EXPECT_TRUE(bob.localNotifications->delivered().empty());
  EXPECT_TRUE(bob.localNotifications->pending().empty());
  EXPECT_FALSE(bob.log->has(TLKLogLevelInfo, "ringtone repeat 3"));

  // Exactly one category is registered, with accept as its first action and a destructive Reject
  // as its second.
  auto categories = bob.localNotifications->categories();
  ASSERT_EQ(categories.size(), 1u);
  EXPECT_EQ(categories[0].actions[0].identifier, "acceptAction");
  EXPECT_EQ(categories[0].actions[1].title, "Reject");
  EXPECT_TRUE(categories[0].actions[1].destructive);
}

TEST_F(CallScreenFlow, NotificationActionsAnswerTheCall) {
  Client& alice = add(1001);
  Client& bob = add(1002);
  alice.manager->callOneOne(1002, 1, {});
  run(1);
  bool completed = false;
  // acceptAction is handled: the call returns true and leaves the completion uncalled. Any other
  // identifier, here dismiss, returns false and runs the completion at once.
  EXPECT_TRUE(bob.manager->didReceiveNotificationResponse("acceptAction", [&] { completed = true; }));
  run(1);
  EXPECT_FALSE(completed);  // left to the application
  EXPECT_EQ(bob.state(), TLKCallStateIncall);
  EXPECT_FALSE(bob.manager->didReceiveNotificationResponse("dismiss", [&] { completed = true; }));
  EXPECT_TRUE(completed);
}

}  // namespace
}  // namespace tlk::test
