/*
 * End-to-end tests of the call manager between simulated clients of the CallTest fixture. Each
 * test adds clients by uid, sets up a call with establish or a direct call request, and advances
 * simulated time with run so signals, timers and uploads take effect. It then checks what the
 * delegates, logs, notification centres and the server's quality collector recorded. State carries
 * across the steps of a test, so a check made before the matching run would see nothing yet.
 */
#include <gtest/gtest.h>

#include "Runtime/NotificationCenter.h"
#include "e2e/CallFixture.h"

namespace tlk::test {
namespace {

using CallManager = CallTest;

TEST_F(CallManager, CustomSignalsReachThePeersDelegatesInTheirSession) {
  Client& alice = add(1001);
  Client& bob = add(1002);
  establish(alice, bob);
  // The signal is bound to Alice's current session, so Bob's side accepts it. Signal 7, the
  // recipient and the info dictionary must arrive unchanged.
  TLKCustomSignal hello(*alice.entry.sdwan, alice.sid());
  hello.setSignal(7);
  hello.setTo(1002);
  hello.setInfo(Dict{{"text", "hi"}});
  alice.manager->sendCustomSignal(hello);
  // One simulated second is enough for delivery. Bob's delegate must then hold exactly one record,
  // with the same uuid, sender 1001 and the text.
  run(1);
  ASSERT_EQ(bob.app->custom.size(), 1u);
  EXPECT_EQ(bob.app->custom[0].uuid(), hello.uuid());
  EXPECT_EQ(bob.app->custom[0].from(), 1001);
  EXPECT_EQ((*bob.app->custom[0].info())["text"], "hi");

  // One for another session is dropped; one whose lifetime has passed raises the time-out notice.
  std::vector<std::string> timedOut;
  bob.notifications.addObserver(TLKCustomSignalTTLTimeOutNotification, nullptr, [&](const Notification& n) {
    timedOut.push_back(n.userInfo[TLKCustomSignalUUIDKey].get<std::string>());
  });
  // Sid 424242 matches no session of Bob's, and the packet is handed straight to Bob's signal
  // manager, which must drop it with exactly one warning.
  TLKCustomSignal other(*alice.entry.sdwan, 424242);
  other.setTo(1002);
  bob.entry.sdwan->signalManager().didReceiveSignalPacket(other.packetOfCustomSignal());
  TLKCustomSignal late(*alice.entry.sdwan, alice.sid());
  late.setTo(1002);
  late.setTtl(1);
  // The packet is built before run(2) and delivered after it. On arrival it is therefore older
  // than its ttl of 1, and it must raise the time-out notice instead of reaching the delegate.
  TLKSignalPacket latePacket = late.packetOfCustomSignal();
  run(2);
  bob.entry.sdwan->signalManager().didReceiveSignalPacket(latePacket);
  run(0.1);
  // Still one record: neither the foreign signal nor the expired one reached Bob's delegate.
  EXPECT_EQ(bob.app->custom.size(), 1u);
  EXPECT_EQ(bob.log->countStarting(TLKLogLevelWarning, "receive custom signal with sid:424242"), 1u);
  EXPECT_EQ(timedOut, std::vector<std::string>{late.uuid()});
}

// A kick with no call leaves Alice idle and sends no onCallEnd. A logout during a call hangs up
// both sides, and Alice hears one onCallEnd for that session.
TEST_F(CallManager, LosingTheLoginHangsUpACallOnly) {
  Client& alice = add(1001);
  Client& bob = add(1002);
  alice.entry.sdwan->loginManager().kick(1);
  run(1);
  EXPECT_EQ(alice.state(), TLKCallStateIdle);
  EXPECT_TRUE(alice.app->starting("onCallEnd").empty());

  // Alice logs back in so the second half of the test can set up a call.
  alice.entry.sdwan->loginManager().login(TLKAccount{1001, "1", false});
  establish(alice, bob);
  bob.entry.sdwan->loginManager().logout();
  run(1);
  EXPECT_EQ(bob.state(), TLKCallStateIdle);
  EXPECT_EQ(alice.state(), TLKCallStateIdle);
  EXPECT_EQ(alice.app->starting("onCallEnd " + std::to_string(alice.sid())).size(), 1u);
}

TEST_F(CallManager, CallPresetIsLockedByTheAgreedOne) {
  Client& alice = add(1001);
  Client& bob = add(1002);
  struct Case {
    int64_t preset;
    bool applied;
    int64_t stored;
  };
  // No call has agreed a preset yet.
  for (const Case& c : {Case{5, true, 5}, Case{8, false, 8}, Case{0, false, 8}}) {
    // Per case, the return value and then the stored preset. 5 is applied; 8 is stored yet
    // reported false; 0 is refused, leaves 8 and logs the error checked below.
    EXPECT_EQ(alice.manager->resetCallPreset(c.preset), c.applied) << c.preset;
    EXPECT_EQ(alice.manager->callPreset(), c.stored) << c.preset;
  }
  EXPECT_TRUE(alice.log->has(TLKLogLevelError, "error call preset"));
  // Preset 3 is set before the call starts so that the invite carries it.
  alice.manager->resetCallPreset(3);
  establish(alice, bob);  // the invite carries preset 3: Bob agrees to it
  alice.manager->hangup();
  run(1);
  // The lock outlives the call.
  EXPECT_EQ(bob.manager->callPreset(), 3);
  // 5 is above Bob's locked 3, so it is refused with an error and 3 stays; 2 is below the lock and
  // is accepted.
  EXPECT_FALSE(bob.manager->resetCallPreset(5));
  EXPECT_TRUE(bob.log->has(TLKLogLevelError, "set call preset error, can't above locked preset."));
  EXPECT_EQ(bob.manager->callPreset(), 3);
  EXPECT_TRUE(bob.manager->resetCallPreset(2));
}

TEST_F(CallManager, TransportAndDeviceEventsReachTheDelegates) {
  Client& alice = add(1001);
  Client& bob = add(1002);
  establish(alice, bob);
  // Audio starting to flow from Alice is an event on Bob's session.
  const std::vector<uint8_t> frame(60, 1), ctx(3, 0);
  // Ten 60-byte frames are sent 20 ms apart, then half a second passes for Bob's side to report
  // event 61 with sender 1001.
  for (int i = 0; i < 10; ++i) {
    alice.manager->transportSession()->sendAudioData(frame, ctx, static_cast<int16_t>(i));
    run(0.02);
  }
  run(0.5);
  EXPECT_TRUE(bob.app->has("event 61 1001"));
  EXPECT_TRUE(bob.log->has(TLKLogLevelInfo, "onCallEvent:61 from:1001"));

  // Two device events are posted on Alice's notification centre, but only 90 must reach her
  // delegate, as an event from her own uid.
  alice.notifications.post("PXDeviceEventInCallNotification", nullptr, Dict{{"event", 90}});
  alice.notifications.post("PXDeviceEventInCallNotification", nullptr, Dict{{"event", 91}});
  run(0.1);
  EXPECT_EQ(alice.app->starting("event 9"), std::vector<std::string>{"event 90 1001"});
}

// Alice is in the call for five seconds and then hangs up. Two seconds later her end-of-call
// upload must be at the server.
TEST_F(CallManager, TheFinishedCallsReportNamesItsSessionRelaysAndCoding) {
  Client& alice = add(1001);
  Client& bob = add(1002);
  establish(alice, bob);
  const int64_t sid = alice.sid();
  run(5);
  alice.manager->hangup();
  run(2);
  const auto uploads = world.server().qualityCollector().callQualityUploads();
  const Dict* mine = nullptr;
  // Reports match on session id, uid 1001 and a positive end time, so reports without an end time
  // are passed over. If several match, the last one wins.
  for (const Dict& upload : uploads) {
    for (const Dict& report : upload) {
      const Dict* condition = dict::getObject(report, "condition");
      if (condition && dict::getString(*condition, "sessionid") == std::to_string(sid) &&
          dict::getString(*condition, "uid") == "1001" &&
          dict::getInt64(*condition, "session_end_time").value_or(0) > 0)
        mine = condition;
    }
  }
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ((*mine)["relay_list"], Dict::array({"10.8.0.1:7001", "10.8.0.2:7001"}));
  EXPECT_EQ((*mine)["video_coding"], "264");
  // From the entry into "InCall", a second in, to the hang-up at 7 s.
  EXPECT_NEAR(*dict::getInt64(*mine, "session_end_time") - *dict::getInt64(*mine, "session_start_time"), 6000,
              100);
}

TEST_F(CallManager, RemovedAndVanishedDelegatesHearNothing) {
  Client& alice = add(1001);
  add(1002);
  auto extra = std::make_shared<AppDelegate>();
  auto gone = std::make_shared<AppDelegate>();
  alice.manager->addDelegate(extra);
  alice.manager->addDelegate(gone);
  // extra is removed and gone is released before the call, so only the fixture's own alice.app may
  // record events.
  alice.manager->removeDelegate(extra);
  gone.reset();
  alice.manager->callOneOne(1002, 1, {});
  run(1);
  EXPECT_TRUE(extra->events.empty());
  EXPECT_FALSE(alice.app->events.empty());
  // An unknown uid comes back as its own decimal string; a known one comes back as the client's
  // name.
  EXPECT_EQ(alice.manager->requestNameOfCallerWithUid(77), "77");  // nobody knows 77
  EXPECT_EQ(alice.manager->requestNameOfCallerWithUid(1001), "Alice");
}

}  // namespace
}  // namespace tlk::test
