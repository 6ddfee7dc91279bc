/*
 * Tests of multiparty calls on the CallTest fixture. SetUp adds four clients and has 1001 call
 * 1002 and 1003; both answer, and the session id is stored. 1004 stays idle for the join and
 * one-to-one cases. The tests then check the membership that every side and the media layer see,
 * kicks, recording members, and how member-state signals switch or reset a client's call info.
 */
#include <gtest/gtest.h>

#include "e2e/CallFixture.h"

namespace tlk::test {
namespace {

class Multiparty : public CallTest {
 protected:
  // Alice calls Bob and Carol; both answer.
  void SetUp() override {
    for (int64_t uid : {1001, 1002, 1003, 1004}) add(uid);
    at(1001).manager->callMultiparty({1002, 1003}, 1, {});
    run(1);
    at(1002).manager->accept();
    at(1003).manager->accept();
    run(1);
    // sid is read from the caller after both answers, and each test compares against it.
    sid = at(1001).sid();
  }
  int64_t sid = 0;
};

TEST_F(Multiparty, MembersJoinAndEveryoneSeesThem) {
  for (int64_t uid : {1001, 1002, 1003}) {
    EXPECT_EQ(at(uid).state(), TLKCallStateIncall) << uid;
    EXPECT_EQ(at(uid).sid(), sid);
    // All three sides must report mode 2 for the multiparty call.
    EXPECT_EQ(at(uid).manager->currentCallInfo().mode, 2);
  }
  EXPECT_EQ(at(1002).app->starting("onReceiveInvite"),
            std::vector<std::string>{"onReceiveInvite " + std::to_string(sid) +
                                     " 1001 1 Alice invite you to a group audio call"});
  // The media layer gets the participant list in uid order, and gets it again with 1004 added
  // after the join.
  EXPECT_EQ(at(1001).media->actions.back(), "participants 1001,1002,1003");

  // A fourth member joins the running session.
  at(1004).manager->joinMultiparty(sid, 1, {});
  run(1);
  EXPECT_EQ(at(1004).state(), TLKCallStateIncall);
  EXPECT_EQ(at(1001).app->starting("onMemberJoin").back(), "onMemberJoin 1004");
  EXPECT_EQ(at(1004).media->actions.back(), "participants 1001,1002,1003,1004");
}

TEST_F(Multiparty, AKickedMemberNoticesAndLeaves) {
  // After the kick, 1003 logs that it is no longer in the call and goes idle with end code 1009,
  // while Bob stays in.
  at(1001).manager->kickMultiparty(std::vector<int64_t>{1003}, sid);
  run(1);
  EXPECT_EQ(at(1003).state(), TLKCallStateIdle);
  EXPECT_TRUE(at(1003).log->has(TLKLogLevelWarning, "自己已经不在多方通话中，可能被踢出的信令没有收到"));
  // Ended by the server: nothing sent, the application still hears of the end.
  EXPECT_EQ(at(1003).app->starting("onCallEnd " + std::to_string(sid)),
            std::vector<std::string>{"onCallEnd " + std::to_string(sid) + " 1009"});
  EXPECT_EQ(at(1001).app->starting("onMemberLeave").back(), "onMemberLeave 1003");
  EXPECT_EQ(at(1002).state(), TLKCallStateIncall);

  // Nothing happens without a list.
  at(1001).manager->kickMultiparty(std::nullopt, sid, [](const auto&) { FAIL() << "completion called"; });
  run(1);
}

TEST_F(Multiparty, RecordingMembersAreHiddenAndAnnouncedOnce) {
  at(1002).manager->requestRecord(0);
  run(1);
  at(1001).manager->requestRecord(0);
  run(1);
  // Two record requests yield only one onBeginRecord on Alice, and no uid in any member state she
  // received starts with 804.
  EXPECT_EQ(at(1001).app->starting("onBeginRecord").size(), 1u);
  for (const Dict& info : at(1001).app->memberStates) {
    for (auto& [uid, record] : info["states"].items()) EXPECT_NE(uid.rfind("804", 0), 0u) << uid;
  }
  EXPECT_EQ(at(1001).media->actions.back(), "participants 1001,1002,1003");
}

TEST_F(Multiparty, MemberStateTurnsAOneToOneCallIntoAMultipartyOne) {
  Client& dave = at(1004);
  // Dave, calling someone one-to-one, gets a member state from the server.
  dave.manager->callOneOne(4040, 1, {});
  run(1);
  const int64_t daveSid = dave.sid();
  // The signal has -1 as sender and Dave's sid, and lists Dave and 1001 both in state 4. On a
  // one-to-one call it switches the call to mode 2 with peer -1.
  TLKCallSignal state(TLKCallSignalMemberState, -1, 1004, daveSid);
  state.info = Dict{{"lastChangeTime", 5},
                    {"states", {{"1004", {{"state", 4}, {"i", 0}}}, {"1001", {{"state", 4}, {"i", 1}}}}}};
  deliver(dave, state);
  EXPECT_TRUE(dave.log->has(TLKLogLevelInfo, "1:1模式中，收到member state，切换到多方模式"));
  EXPECT_EQ(dave.manager->currentCallInfo().mode, 2);
  EXPECT_EQ(dave.manager->currentCallInfo().peer, -1);
}

TEST_F(Multiparty, MemberStateAfterTheCallDoesNotLeakIntoTheNext) {
  Client& bob = at(1002);
  bob.manager->hangup();
  run(1);
  ASSERT_EQ(bob.state(), TLKCallStateIdle);
  // A late member state of the finished session, taken in "Idle".
  TLKCallSignal state(TLKCallSignalMemberState, -1, 1002, sid);
  state.info = Dict{{"lastChangeTime", 99}, {"states", {{"1002", {{"state", 4}, {"i", 7}}}}}};
  // Delivered while idle, the late state still sets participant info. The next call must start
  // with no participant info, no previous participant info and lastChangeTime 0.
  deliver(bob, state);
  ASSERT_TRUE(bob.manager->currentCallInfo().participantInfo());
  bob.manager->callOneOne(4040, 1, {});
  run(0.1);
  const TLKCallInfo call = bob.manager->currentCallInfo();
  EXPECT_FALSE(call.participantInfo());
  EXPECT_FALSE(call.previousParticipantInfo());
  EXPECT_EQ(call.lastChangeTime, 0);
}

}  // namespace
}  // namespace tlk::test
