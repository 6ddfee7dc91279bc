/*
 * Call-flow tests for one-to-one calls, built on the CallTest fixture. Clients invite, ring,
 * accept, reject, cancel, hang up and time out while virtual time runs. Each test then checks the
 * call states, the delegate's events, the media actions or the log lines. Some tests put outages
 * on the caller's link so that requests are lost. Others inject signals through
 * didReceiveSignalPacket to test how repeats, expired signals and signals from a non-peer are
 * dropped. The timings assume the fixture's 25 ms links.
 */
#include <gtest/gtest.h>

#include "Transport/Sim/SimSignalChannel.h"
#include "e2e/CallFixture.h"

namespace tlk::test {
namespace {

using OneToOne = CallTest;

TEST_F(OneToOne, InviteRingAcceptHangupOnBothSides) {
  Client& alice = add(1001);
  Client& bob = add(1002);
  // Media 2 is the video call, so preview also shows in the media actions checked at the end.
  alice.manager->callOneOne(1002, 2, {});
  run(1);
  // The session id comes from the server, and the callee must hold the same one once the invite
  // arrives.
  const int64_t sid = alice.sid();
  ASSERT_NE(sid, 0);
  EXPECT_EQ(bob.sid(), sid);
  EXPECT_EQ(alice.state(), TLKCallStateCalling);
  EXPECT_EQ(bob.state(), TLKCallStateCalled);

  bob.manager->accept();
  run(1);
  EXPECT_EQ(alice.state(), TLKCallStateIncall);
  EXPECT_EQ(bob.state(), TLKCallStateIncall);
  ASSERT_TRUE(alice.manager->transportSession());
  EXPECT_EQ(alice.manager->transportSession()->sessionID(), sid);

  // A hangup from the caller brings both sides to Idle within a second and removes the caller's
  // transport session.
  alice.manager->hangup();
  run(1);
  EXPECT_EQ(alice.state(), TLKCallStateIdle);
  EXPECT_EQ(bob.state(), TLKCallStateIdle);
  EXPECT_FALSE(alice.manager->transportSession());

  const std::string s = std::to_string(sid);
  // Whole-vector comparisons fix both the order and the content of every callback. The two sides
  // end with different codes, while the result form carries 1001 on both.
  EXPECT_EQ(alice.app->events,
            (std::vector<std::string>{"sound 5", "onInvite " + s + " 1002",
                                      "onReceiveAccepted " + s + " 1002", "sound 0", "onCallEstablished " + s,
                                      "onCallEnd " + s + " 1100", "onCallEnd result " + s + " 1100 1001"}));
  EXPECT_EQ(bob.app->events,
            (std::vector<std::string>{"onReceiveInvite " + s + " 1001 2 Alice invite you to a video call",
                                      "sound 6", "onAccept " + s + " 1001", "onCallEstablished " + s,
                                      "sound 0", "onCallEnd " + s + " 1101",
                                      "onCallEnd result " + s + " 1101 1001", "sound 0"}));
  // Media binding: prepared, preview for video, engines started on the session and stopped.
  EXPECT_EQ(alice.media->actions,
            (std::vector<std::string>{"prepare speaker:0", "mode 1", "start preview",
                                      "start media sid:" + s + " media:2", "stop media"}));
  EXPECT_EQ(bob.media->actions,
            (std::vector<std::string>{"prepare speaker:1", "mode 1", "start preview",
                                      "start media sid:" + s + " media:2", "stop media"}));
}

TEST_F(OneToOne, StateChangesArePostedOnTheMainQueue) {
  Client& alice = add(1001);
  add(1002);
  std::vector<std::string> changes;
  // The observer asserts the main queue each time it fires, and records the change as old>new by
  // event.
  alice.notifications.addObserver(TLKCallStateChangeNotification, nullptr, [&](const Notification& n) {
    EXPECT_TRUE(alice.entry.sdwan->runtime().mainQueue().isCurrent());
    changes.push_back(n.userInfo["oldState"].get<std::string>() + ">" +
                      n.userInfo["newState"].get<std::string>() + " by " +
                      n.userInfo["event"].get<std::string>());
  });
  alice.manager->callOneOne(1002, 1, {});
  run(1);
  alice.manager->cancel();
  run(1);
  // Exactly two changes: the caller gets nothing posted between the invite and the cancel.
  EXPECT_EQ(changes, (std::vector<std::string>{"Idle>Calling by invite", "Calling>Idle by cancel"}));
}

TEST_F(OneToOne, RejectCancelAndBusy) {
  Client& alice = add(1001);
  Client& bob = add(1002);
  Client& carol = add(1003);

  alice.manager->callOneOne(1002, 1, {});
  run(1);
  bob.manager->reject();
  run(1);
  EXPECT_EQ(alice.state(), TLKCallStateIdle);
  EXPECT_EQ(bob.state(), TLKCallStateIdle);
  EXPECT_EQ(alice.app->starting("onReceiveRejected").size(), 1u);
  EXPECT_TRUE(alice.app->has("sound 4"));

  // The second call starts from Idle, which shows the reject fully reset both machines.
  alice.manager->callOneOne(1002, 1, {});
  run(1);
  alice.manager->cancel();
  run(1);
  EXPECT_EQ(bob.state(), TLKCallStateIdle);
  EXPECT_EQ(bob.app->starting("onReceiveCancel").size(), 1u);

  // Carol calls Bob while he is in a call with Alice: busy, and Bob's call is untouched.
  establish(alice, bob);
  const int64_t sid = bob.sid();
  carol.manager->callOneOne(1002, 1, {});
  // Two seconds gives the busy answer time to come back through the server.
  run(2);
  EXPECT_EQ(carol.state(), TLKCallStateIdle);
  EXPECT_EQ(carol.app->starting("onReceiveBusy").size(), 1u);
  EXPECT_TRUE(carol.app->has("sound 1"));
  EXPECT_EQ(bob.state(), TLKCallStateIncall);
  EXPECT_EQ(bob.sid(), sid);
}

TEST_F(OneToOne, SetUpTimersEndUnansweredCalls) {
  Client& alice = add(1001);
  Client& bob = add(1002);
  alice.manager->callOneOne(1002, 1, {});
  run(28);
  // At 28 s the callee is still ringing, just short of its own limit.
  EXPECT_EQ(bob.state(), TLKCallStateCalled);
  run(2);  // the callee gives up after 29 s and rejects
  EXPECT_EQ(bob.state(), TLKCallStateIdle);
  EXPECT_EQ(bob.app->starting("onCalledTimeout").size(), 1u);
  EXPECT_EQ(alice.state(), TLKCallStateIdle);  // the reject reached the caller

  // Nobody there: the caller gives up after 45 s.
  Client& carol = add(1003);
  // Uid 4040 was never added, so nothing rings or answers, and only the caller's timer can end the
  // call.
  carol.manager->callOneOne(4040, 1, {});
  run(44);
  // At 44 s the caller is still waiting, so the end comes from the 45 s limit and not from
  // something earlier.
  EXPECT_EQ(carol.state(), TLKCallStateCalling);
  run(2);
  EXPECT_EQ(carol.state(), TLKCallStateIdle);
  EXPECT_EQ(carol.app->starting("onCallingTimeout").size(), 1u);
  EXPECT_TRUE(carol.app->has("sound 2"));
}

TEST_F(OneToOne, ResendRecoversALostSessionRequest) {
  Client& alice = add(1001);
  Client& bob = add(1002);
  // Every try of the first request and the flow's own resend at 3 s meet an outage on the way up.
  const int64_t now = world.runtime().nowMs();
  // The first LinkConditions carries the outage and the second does not. The 3.5 s outage covers
  // both the first request and the resend at 3 s.
  world.setLink(1001, sim::LinkConditions{.delayMs = 25, .outages = {{now, now + 3500}}},
                sim::LinkConditions{.delayMs = 25});
  alice.manager->callOneOne(1002, 1, {});
  run(2.9);
  // At 2.9 s the outage still holds and the resend has not fired, so no session id exists yet.
  EXPECT_EQ(alice.sid(), 0);
  run(6);
  EXPECT_NE(alice.sid(), 0);
  EXPECT_EQ(bob.state(), TLKCallStateCalled);
  // The log text is matched exactly as the flow writes it, spelling included.
  EXPECT_TRUE(alice.log->has(TLKLogLevelInfo, "resend singal in calling state after 3 seconds"));
  run(10);
  // The request and its resend share one id: the server made one session of them.
  EXPECT_EQ(world.server().sessions().size(), 1u);
}

TEST_F(OneToOne, CallWhileBusyCompletesWithTheMachinesError) {
  Client& alice = add(1001);
  Client& bob = add(1002);
  establish(alice, bob);
  std::optional<TLKError> got;
  bool called = false;
  // Unlike the others, this call passes a completion, which reports the state machine's refusal.
  alice.manager->callOneOne(1003, 1, {}, [&](const std::optional<TLKError>& e) {
    called = true;
    got = e;
  });
  // The refusal needs no network round trip, so 0.1 s is enough for the completion to run.
  run(0.1);
  ASSERT_TRUE(called);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->code, 1000);
  EXPECT_EQ(got->domain, "com.tlkit.errors");
  EXPECT_EQ(alice.state(), TLKCallStateIncall);
}

TEST_F(OneToOne, WithoutLoginTheCallCompletesLocally) {
  Client& alice = add(1001);
  alice.entry.sdwan->loginManager().logout();
  run(0.1);
  alice.manager->callOneOne(1002, 1, {});
  run(0.1);
  // Logged out, the manager goes straight to InCall within 0.1 s, with no peer answering.
  EXPECT_EQ(alice.state(), TLKCallStateIncall);
}

TEST_F(OneToOne, OnlyThePeerMayEndOrAnswerTheCall) {
  Client& alice = add(1001);
  Client& bob = add(1002);
  Client& mallory = add(6666);
  establish(alice, bob);
  const int64_t sid = alice.sid();
  // Mallory knows the session id and sends an end to Alice.
  TLKCallSignal end(TLKCallSignalEnd, 6666, 1001, sid);
  end.info = Dict{{"reason", {{"code", 1100}, {"uid", 6666}}}};
  // Sent through 6666's own signal manager, so it reaches 1001 over the simulated network like any
  // other signal.
  mallory.entry.sdwan->signalManager().sendSignal(end.packetOfCallSignal());
  run(1);
  EXPECT_EQ(alice.state(), TLKCallStateIncall);
  // The drop must be the last warning logged, and it must name both the sender and the real peer.
  EXPECT_EQ(alice.log->texts(TLKLogLevelWarning).back(),
            "receive end from:6666 who is not the peer:1002, dropped");
}

TEST_F(OneToOne, DuplicateAndExpiredSignalsAreDropped) {
  Client& alice = add(1001);
  Client& bob = add(1002);
  alice.manager->callOneOne(1002, 1, {});
  run(1);
  const int64_t sid = bob.sid();
  auto& inbox = bob.entry.sdwan->signalManager();
  // The same ring sent twice reaches Alice once: the service drops the repeat on its way.
  TLKCallSignal ring(TLKCallSignalRing, 1002, 1001, sid);
  TLKSignalPacket packet = ring.packetOfCallSignal();
  // A fixed id lets the service recognize the second send as a repeat.
  packet.signalDict["id"] = "RING-ONCE";
  const size_t ringsBefore = alice.log->countStarting(TLKLogLevelInfo, "receive signal: ring");
  inbox.sendSignal(packet);
  inbox.sendSignal(packet);
  run(1);
  EXPECT_EQ(alice.log->countStarting(TLKLogLevelInfo, "receive signal: ring"), ringsBefore + 1);
  // A count of zero shows the repeat never reached the call layer, which would have logged it as
  // duplicated.
  EXPECT_EQ(alice.log->countStarting(TLKLogLevelInfo, "duplicated signal:"), 0u);
  // Handed in twice past the service (as a push and the channel may), the call takes it once.
  packet.signalDict["id"] = "RING-TWICE";
  // A fresh ts keeps this pair from being dropped as expired instead of as a duplicate.
  packet.signalDict["ts"] = alice.entry.sdwan->serverTimestampMs();
  alice.entry.sdwan->signalManager().didReceiveSignalPacket(packet);
  alice.entry.sdwan->signalManager().didReceiveSignalPacket(packet);
  run(0.1);
  EXPECT_EQ(alice.log->countStarting(TLKLogLevelInfo, "duplicated signal:"), 1u);

  const int64_t now = alice.entry.sdwan->serverTimestampMs();
  struct Case {
    int64_t ts;
    uint32_t ttl;
    bool expires;
  } cases[] = {
      {now - 41000, 40, true},       // long gone
      {now - 39000, 40, false},      // still alive
      {1, 0, false},                 // ttl 0 never expires
      {now - 1000, 4294967, false},  // ttl x 1000 wraps in 32 bits; in 64 it is ~50 days
      {INT64_MAX - 5, 40, false},    // near the limit: saturates instead of wrapping
  };
  // Each case gets its own id, so only the ttl check can drop it. For example, a signal 41 s old
  // with ttl 40 expires, while one 39 s old does not.
  int n = 0;
  for (const auto& c : cases) {
    // The log is cleared before each case, so the count reflects only this signal.
    alice.log->clear();
    TLKCallSignal r(TLKCallSignalServerRing, -1, 1001, sid);
    r.ttl = c.ttl;
    TLKSignalPacket p = r.packetOfCallSignal();
    p.signalDict["ts"] = c.ts;
    p.signalDict["id"] = "CASE-" + std::to_string(n++);
    alice.entry.sdwan->signalManager().didReceiveSignalPacket(p);
    run(0.1);
    EXPECT_EQ(alice.log->countStarting(TLKLogLevelInfo, "signal ttl timeout") == 1, c.expires)
        << c.ts << " " << c.ttl;
  }
}

TEST_F(OneToOne, NoInviteFollowsACancelHandledBeforeIt) {
  Client& alice = add(1001);
  add(1002);
  // The server never hears from Alice; a session id arrives with a cancel queued right behind it.
  const int64_t now = world.runtime().nowMs();
  // A 60 s outage on the first link means nothing 1001 sends reaches the server during the test.
  world.setLink(1001, sim::LinkConditions{.delayMs = 25, .outages = {{now, now + 60000}}},
                sim::LinkConditions{.delayMs = 25});
  alice.manager->callOneOne(1002, 1, {});
  run(0.1);
  // Session id 77 is injected, and cancel is called before any time runs. The cancel is therefore
  // handled before the invite that the id would lead to.
  TLKSignalPacket created = TLKCallSignal(TLKCallSignalSidCreated, -1, 1001, 77).packetOfCallSignal();
  created.signalDict["ts"] = alice.entry.sdwan->serverTimestampMs();
  alice.entry.sdwan->signalManager().didReceiveSignalPacket(created);
  alice.manager->cancel();
  run(1);
  EXPECT_EQ(alice.state(), TLKCallStateIdle);
  // Sent: the session request and the cancel, no invite.
  EXPECT_EQ(alice.entry.transport->signalChannel().counters().sent, 2u);
}

TEST_F(OneToOne, AFinishedSessionsInviteIsARepeat) {
  Client& alice = add(1001);
  Client& bob = add(1002);
  establish(alice, bob);
  const int64_t sid = bob.sid();
  alice.manager->hangup();
  run(1);
  // This invite reuses the finished session's id and is delivered straight to the callee.
  TLKCallSignal invite(TLKCallSignalInvite, 1001, 1002, sid);
  invite.info = Dict{{"relays", {"r"}}};
  deliver(bob, invite);
  EXPECT_TRUE(bob.log->has(TLKLogLevelInfo, "repeated invite signal"));
  // The repeat is only logged: the callee stays Idle and does not ring again.
  EXPECT_EQ(bob.state(), TLKCallStateIdle);
}

}  // namespace
}  // namespace tlk::test
