/*
 * Exercises the simulated signalling server through SimFixture. Clients send call signals with
 * signal(), which runs the world for half a second, and each test then inspects what every
 * client's SignalInbox received and, where needed, the server's sessions, logger or signal sender.
 * The tests cover one-to-one relaying and its permissions, the rewriting of the sender field, and
 * multiparty membership with its member-state broadcasts. They also cover decline aggregation, a
 * recording member, per-receiver numbering and resending of custom signals, relay pushes to a
 * backgrounded client, and the dropping of malformed input. Signal types are the "g" values; -1 is
 * used as the target when addressing the session as a whole and appears as the sender on signals
 * the server itself produces.
 */
#include "Transport/Sim/SimServer.h"

#include <gtest/gtest.h>

#include "Support/LogCapture.h"
#include "Transport/Sim/SimFixture.h"

namespace tlk::sim {
namespace {

using SimServerTest = test::SimFixture;

// The signal must carry an "i" object, because getObject's result is dereferenced directly.
Dict states(const Dict& memberState) {
  return (*dict::getObject(memberState, "i"))["states"];
}

TEST_F(SimServerTest, OneToOneCallSignalsPassBetweenTheTwoOnly) {
  add(1001);
  add(1002);
  auto& bystander = add(1003);
  const int64_t sid = newSession(1001);
  ASSERT_NE(sid, 0);
  // The session-created reply comes from the server, so its sender is -1 rather than a client uid.
  EXPECT_EQ(dict::getInt64(inbox(1001).ofType(3).at(0), "f"), -1);

  // Extra keys ride along: the relay list in "i" reaches 1002 unchanged.
  signal(1001, 1, 1002, sid, Dict{{"i", {{"relays", {"r1"}}}}, {"o", {{"media", 2}}}});
  signal(1002, 4, 1001, sid);
  signal(1002, 6, 1001, sid);
  signal(1001, 9, 1002, sid, Dict{{"i", {{"reason", {{"code", 1101}, {"uid", 1001}}}}}});

  ASSERT_EQ(inbox(1002).ofType(1).size(), 1u);
  const Dict invite = inbox(1002).ofType(1)[0];
  EXPECT_EQ(dict::getInt64(invite, "f"), 1001);
  EXPECT_EQ(invite["i"]["relays"], Dict::array({"r1"}));
  // The server stamps an "id" string on the relayed invite that the caller never sent.
  EXPECT_TRUE(dict::getString(invite, "id"));
  EXPECT_EQ(inbox(1001).ofType(4).size(), 1u);
  EXPECT_EQ(inbox(1001).ofType(6).size(), 1u);
  EXPECT_EQ(inbox(1002).ofType(9).size(), 1u);
  // The bystander is in the world but in no session, so nothing at all may reach it.
  EXPECT_TRUE(bystander.packets.empty());
  EXPECT_TRUE(inbox(1001).ofType(21).empty());  // no member states in a one-to-one call
  // After 1001's type-9 signal, the server no longer counts 1002 as in the session.
  EXPECT_FALSE(world.server().sessions().at(sid).isIn(1002));
}

TEST_F(SimServerTest, OnlyTheCreatorInvitesIntoAOneToOneSession) {
  add(1001);
  add(1002);
  add(1003);
  // Capture starts before newSession so the refusal warning logged later is caught.
  tlk::test::LogCapture log(world.server().logger());
  const int64_t sid = newSession(1001);
  // 1002 did not create this session, so its invite to 1003 must go nowhere and log a warning
  // naming both the sender and the session.
  signal(1002, 1, 1003, sid, Dict{{"i", {{"relays", {"r1"}}}}});
  EXPECT_TRUE(inbox(1003).ofType(1).empty());
  EXPECT_TRUE(log.has(TLKLogLevelWarning,
                      format("server: one-to-one invite from 1002 in session %lld refused", sid)));
  // The same invite from the creator goes through.
  signal(1001, 1, 1003, sid, Dict{{"i", {{"relays", {"r1"}}}}});
  EXPECT_EQ(inbox(1003).ofType(1).size(), 1u);
}

TEST_F(SimServerTest, SenderIsTheLoggedInClientNotWhatThePacketClaims) {
  add(1001);
  add(1002);
  const int64_t sid = newSession(1001);
  // The extra "f" key overwrites the fixture's own sender field, so the packet claims 4242. The
  // server must replace it with the uid of the client the packet came from.
  signal(1001, 1, 1002, sid, Dict{{"f", 4242}, {"i", {{"relays", {"r1"}}}}});
  ASSERT_EQ(inbox(1002).ofType(1).size(), 1u);
  EXPECT_EQ(dict::getInt64(inbox(1002).ofType(1)[0], "f"), 1001);
}

TEST_F(SimServerTest, MultipartyMembersJoinLeaveAndAreKicked) {
  add(1001);
  add(1002);
  add(1003);
  add(1004);
  const int64_t sid = newSession(1001);
  // Target -1 with a "members" list fans the invite out, one signal per listed callee, each with
  // sender -1 and with opsrc and relays kept.
  signal(1001, 1, -1, sid,
         Dict{{"i", {{"relays", {"r1"}}, {"opsrc", 1001}, {"op", "invite"}, {"members", {1002, 1003}}}}});
  for (int64_t callee : {1002, 1003}) {
    ASSERT_EQ(inbox(callee).ofType(1).size(), 1u);
    const Dict inv = inbox(callee).ofType(1)[0];
    EXPECT_EQ(dict::getInt64(inv, "f"), -1);
    EXPECT_EQ(inv["i"]["opsrc"], 1001);
    EXPECT_EQ(inv["i"]["relays"], Dict::array({"r1"}));
  }
  signal(1002, 4, -1, sid);
  EXPECT_EQ(inbox(1001).ofType(4).size(), 1u);

  signal(1002, 6, -1, sid);
  ASSERT_EQ(inbox(1001).ofType(6).size(), 1u);  // the caller learns the call is up
  EXPECT_EQ(dict::getInt64(inbox(1001).ofType(6)[0], "f"), -1);
  signal(1003, 6, -1, sid);
  EXPECT_EQ(inbox(1001).ofType(6).size(), 1u);  // only once

  // Type 21 carries member states. Each member has a state and an index "i": the caller gets 0 and
  // the invited members 1 and 2, and all three are at state 4 once both callees have sent type 6.
  Dict last = inbox(1002).ofType(21).back();
  EXPECT_EQ(states(last), (Dict{{"1001", {{"state", 4}, {"i", 0}}},
                                {"1002", {{"state", 4}, {"i", 1}}},
                                {"1003", {{"state", 4}, {"i", 2}}}}));
  // lastChangeTime must be filled in by the server, not left at zero.
  EXPECT_GT(*dict::getInt64(last["i"], "lastChangeTime"), 0);

  // A late joiner enters an existing session and is answered by the server.
  signal(1004, 1, -1, sid, Dict{{"i", {{"relays", {"r1"}}}}});
  ASSERT_EQ(inbox(1004).ofType(6).size(), 1u);
  // The late joiner gets the next index, 3, in the states the other members see.
  EXPECT_EQ(states(inbox(1001).ofType(21).back())["1004"]["i"], 3);

  // Kick: the kicked member hears of its own removal too.
  signal(1001, 20, -1, sid, Dict{{"i", {{"opsrc", 1001}, {"op", "kick"}, {"members", {1003}}}}});
  // State 0 marks a member that is no longer in, and the kicked member's own last states signal
  // shows it too.
  EXPECT_EQ(states(inbox(1003).ofType(21).back())["1003"]["state"], 0);
  EXPECT_EQ(states(inbox(1002).ofType(21).back())["1003"]["state"], 0);

  // Leaving.
  signal(1002, 9, -1, sid);
  EXPECT_EQ(states(inbox(1001).ofType(21).back())["1002"]["state"], 0);
  // Only the creator and the late joiner remain, in this order, because 1002 left and 1003 was
  // kicked.
  EXPECT_EQ(world.server().sessions().at(sid).membersIn(), (std::vector<int64_t>{1001, 1004}));
}

TEST_F(SimServerTest, MultipartyDeclineReachesTheCallerOnlyWhenNobodyIsLeft) {
  add(1001);
  add(1002);
  add(1003);
  const int64_t sid = newSession(1001);
  signal(1001, 1, -1, sid,
         Dict{{"i", {{"relays", {"r1"}}, {"opsrc", 1001}, {"op", "invite"}, {"members", {1002, 1003}}}}});
  // The first decline is held back while 1003 has not answered.
  signal(1002, 7, -1, sid);
  EXPECT_TRUE(inbox(1001).ofType(7).empty());
  signal(1003, 10, -1, sid);  // busy counts as a decline
  // Once 1003's busy leaves no callee pending, the caller gets exactly one type-7 signal.
  EXPECT_EQ(inbox(1001).ofType(7).size(), 1u);
}

TEST_F(SimServerTest, RecordingMemberJoinsWithAnIdFrom804) {
  add(1001);
  add(1002);
  const int64_t sid = newSession(1001);
  signal(1001, 1, -1, sid, Dict{{"i", {{"relays", {"r1"}}, {"opsrc", 1001}, {"members", {1002}}}}});
  signal(1002, 6, -1, sid);
  // Type 24 with extname callrecorder asks for a recording member, which then shows up in 1002's
  // next states signal.
  signal(1001, 24, -1, sid,
         Dict{{"i",
               {{"extname", "callrecorder"}, {"extargs", {{"outputtype", "audio"}, {"video_sep", true}}}}}});
  const Dict s = states(inbox(1002).ofType(21).back());
  int recorders = 0;
  for (auto& [uid, rec] : s.items()) {
    // rfind from position 0 only matches at the start, so this tests whether the uid key begins
    // with "804".
    if (uid.rfind("804", 0) == 0) {
      ++recorders;
      EXPECT_EQ(rec["state"], 4);
    }
  }
  EXPECT_EQ(recorders, 1);
}

TEST_F(SimServerTest, CustomSignalsAreNumberedPerReceiverAndLostOnesComeBackOnStateSync) {
  add(1001);
  add(1002);
  const int64_t sid = newSession(1001);
  signal(1001, 1, -1, sid, Dict{{"i", {{"relays", {"r1"}}, {"opsrc", 1001}, {"members", {1002}}}}});
  signal(1002, 6, -1, sid);

  // Category 100 marks a custom signal addressed to 1002. The "n" value tags each one so the
  // resent copy can be recognised later.
  auto custom = [&](int n) {
    Dict d{{"c", 100}, {"g", 7}, {"f", 1001}, {"t", 1002}, {"s", sid}, {"l", 30}, {"i", {{"n", n}}}};
    sdwan(1001).signalManager().sendCustomSignal(TLKSignalPacket(d), 1002);
    world.runFor(0.5);
  };
  custom(1);
  // The second one is lost on the way down for longer than the server keeps trying.
  world.network().downlink(world.client(1002).host()).setConditions({.delayMs = 20, .lossRate = 1.0});
  custom(2);
  // 45 s of total downlink loss outlasts the server's attempts to deliver signal 2.
  world.runFor(45);
  world.network().downlink(world.client(1002).host()).setConditions({.delayMs = 20});
  custom(3);

  std::vector<TLKSignalPacket> got;
  for (const auto& p : inbox(1002).packets) {
    if (p.category() == 100) got.push_back(p);
  }
  ASSERT_EQ(got.size(), 2u);
  // cseqId counts per receiver and keeps counting past the lost one, so 1002 sees 1 and 3 with a
  // gap at 2.
  EXPECT_EQ(got[0].signalDict["i"]["cseqId"], 1);
  EXPECT_EQ(got[1].signalDict["i"]["cseqId"], 3);
  EXPECT_EQ(dict::getInt64(got[1].signalDict, "f"), 1001);

  // The sync request carries cseqId 2 and a zero lastChangeTime. The type-31 reply returns member
  // states, the last custom time and one missed id.
  signal(1002, 30, -1, sid, Dict{{"i", {{"lastChangeTime", 0}, {"cseqIds", {2}}}}});
  ASSERT_EQ(inbox(1002).ofType(31).size(), 1u);
  const Dict info = inbox(1002).ofType(31)[0]["i"];
  ASSERT_EQ(info["missed_uuid"].size(), 1u);
  EXPECT_GT(*dict::getInt64(info, "lastCustomTs"), 0);
  EXPECT_EQ(info["states"]["1002"]["state"], 4);
  // The missed one is sent again.
  EXPECT_EQ(inbox(1002).packets.back().signalDict["i"]["n"], 2);
  // The resent copy carries the same id the reply listed as missed.
  EXPECT_EQ(inbox(1002).packets.back().signalDict["id"], info["missed_uuid"][0]);
}

TEST_F(SimServerTest, NewRelaysAndBackgroundPushes) {
  add(1001);
  add(1002);
  const int64_t sid = newSession(1001);
  signal(1001, 1, -1, sid, Dict{{"i", {{"relays", {"r1"}}, {"opsrc", 1001}, {"members", {1002}}}}});
  // With 1002's app in the background, its signals are expected through VoIP push rather than the
  // channel, while 1001 stays in the foreground.
  world.client(1002).transport->setAppInBackground(true);
  signal(1002, 6, -1, sid);
  // Sent by the server's own signal sender rather than by a client, so the clock is run by hand
  // instead of through signal().
  world.server().signals().sendNewRelays(sid, Dict{{"relays", {"r9"}}});
  world.runFor(0.5);
  ASSERT_EQ(inbox(1002).ofType(32).size(), 1u);
  EXPECT_EQ(inbox(1002).ofType(32)[0]["i"]["newRelay"]["relays"][0], "r9");
  EXPECT_EQ(inbox(1002).packets.back().source, TLKSignalSourceVoipPush);
  EXPECT_EQ(inbox(1001).packets.back().source, TLKSignalSourceChannel);
}

TEST_F(SimServerTest, MalformedSignalsAreLoggedAndDropped) {
  add(1001);
  add(1002);
  tlk::test::LogCapture log(world.server().logger());
  const int64_t sid = newSession(1001);
  // Each entry is sent by 1001 and must be logged as a warning and dropped. The last one names a
  // kick with "all" in place of a list of uids.
  const Dict bad[] = {
      Dict{{"c", 1}},                                       // no type, no session
      Dict{{"c", 1}, {"g", "invite"}, {"s", sid}},          // ill-typed
      Dict{{"c", 1}, {"g", 1}, {"s", 999999}},              // unknown session
      Dict{{"c", 5}, {"g", 1}},                             // unknown category
      Dict{{"c", 100}, {"g", 1}, {"s", sid}, {"t", 1002}},  // custom from outside the session
      Dict{{"c", 1}, {"g", 20}, {"s", sid}, {"i", {{"op", "kick"}, {"members", "all"}}}},
  };
  for (const auto& d : bad) sdwan(1001).signalManager().sendSignal(TLKSignalPacket(d));
  SimPacket raw;  // a signal packet with nothing in it
  raw.type = PacketType::Signal;
  // Skips the signal manager and puts an empty signal packet straight onto the network from 1001
  // to the server.
  world.network().sendToServer(world.client(1001).host(), raw);
  world.runFor(1);
  // The count is compared with std::size(bad), six. Because the capture began before newSession,
  // setting up the session must add no warning of its own.
  EXPECT_EQ(log.texts(TLKLogLevelWarning).size(), std::size(bad));
  EXPECT_TRUE(inbox(1002).packets.empty());
}

}  // namespace
}  // namespace tlk::sim
