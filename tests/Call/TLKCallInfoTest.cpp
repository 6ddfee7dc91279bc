/*
 * Tests the call record: clear() resets per-call fields while keeping the identity fields,
 * setParticipantInfo keeps the prior value as previous, and participants, joins and leaves are
 * derived from the member map under "states". The fixture sets me to 11, peer to -1 and mode to 2,
 * and captures log lines through LogCapture.
 */
#include "Call/TLKCallInfo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "Support/LogCapture.h"

namespace tlk {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Uids = std::vector<int64_t>;

class TLKCallInfoTest : public ::testing::Test {
 protected:
  TLKCallInfoTest() {
    call.me = 11;
    call.peer = -1;
    call.mode = 2;
  }

  static Dict info(const char* states) {
    // Wraps a JSON member map in the shape setParticipantInfo reads, under "states" with a fixed
    // lastChangeTime.
    return Dict{{"lastChangeTime", 5}, {"states", Dict::parse(states)}};
  }

  TLKLogger logger;
  test::LogCapture log{logger};
  TLKCallInfo call{logger};
};

TEST_F(TLKCallInfoTest, ClearEndsTheCallButKeepsItsIdentity) {
  call.net = 3;
  call.session_id = 77;
  call.opsrc = 22;
  call.mediaType = 2;
  call.subType = 4;
  call.callees = {33};
  call.relays = {"r"};
  call.pubkeys = {"k"};
  call.lastChangeTime = 9;
  call.lastRelayChangeTime = 10;
  call.setParticipantInfo(info(R"({"11":{"state":4,"i":1}})"));
  // Set twice, so both the current and the previous info are non-empty before clear.
  call.setParticipantInfo(info(R"({"11":{"state":4,"i":1}})"));

  call.clear();

  EXPECT_EQ(call.mode, 0);
  EXPECT_THAT(call.callees, IsEmpty());
  EXPECT_THAT(call.relays, IsEmpty());
  EXPECT_THAT(call.pubkeys, IsEmpty());
  EXPECT_FALSE(call.participantInfo());
  EXPECT_FALSE(call.previousParticipantInfo());
  EXPECT_EQ(call.lastChangeTime, 0);
  EXPECT_EQ(call.lastRelayChangeTime, 0);
  EXPECT_EQ(call.session_id, 77);
  EXPECT_EQ(call.me, 11);
  EXPECT_EQ(call.peer, -1);
  EXPECT_EQ(call.opsrc, 22);
  EXPECT_EQ(call.net, 3);
  EXPECT_EQ(call.mediaType, 2);
  EXPECT_EQ(call.subType, 4);
}

TEST_F(TLKCallInfoTest, SetParticipantInfoKeepsThePreviousOne) {
  call.setParticipantInfo(info(R"({"1":{"state":4}})"));
  call.setParticipantInfo(info(R"({"2":{"state":4}})"));
  EXPECT_EQ(call.previousParticipantInfo(), info(R"({"1":{"state":4}})"));
  EXPECT_EQ(call.participantInfo(), info(R"({"2":{"state":4}})"));
}

TEST_F(TLKCallInfoTest, OneToOneParticipantsAreBothParties) {
  // In mode 1 the participants are me and peer, whatever the member map holds.
  call.mode = 1;
  call.peer = 22;
  call.setParticipantInfo(info(R"({"33":{"state":4}})"));
  EXPECT_EQ(call.activeParticipants(), Uids({11, 22}));
}

TEST_F(TLKCallInfoTest, WithoutMemberStatesThereAreNoParticipants) {
  EXPECT_FALSE(call.activeParticipants());
  // Info without "states", or with a "states" value that is not a map, gives no participants and
  // logs "states = nil".
  call.setParticipantInfo(Dict{{"lastChangeTime", 1}});
  EXPECT_FALSE(call.activeParticipants());
  call.setParticipantInfo(Dict{{"states", "none"}});
  EXPECT_FALSE(call.activeParticipants());
  EXPECT_THAT(log.texts(TLKLogLevelInfo), ElementsAre("participantInfo=nil", "states = nil", "states = nil"));
}

TEST_F(TLKCallInfoTest, MultipartyParticipantsAreInCallNonRecordingMembersByJoinIndex) {
  const struct {
    const char* states;
    Uids active;
  } cases[] = {
      {R"({"11":{"state":4,"i":3},"22":{"state":4,"i":1},"33":{"state":4,"i":2}})", {22, 33, 11}},
      {R"({"11":{"state":4,"i":1},"22":{"state":0,"i":2},"33":{"state":2,"i":3}})", {11}},
      {R"({"8041":{"state":4,"i":0},"11":{"state":4,"i":1},"1804":{"state":4,"i":2}})", {11, 1804}},
      // Keys that are no uid's text and records without a readable state take no part.
      {R"({"x":{"state":4},"011":{"state":4},"11":{"state":4,"i":1},"22":{"state":"4"},"33":5})", {11}},
      {R"({"22":{"state":65540,"i":1}})", {}},
      {R"({})", {}},
  };
  for (const auto& c : cases) {
    // Participants are in-call members ordered by join index i; recording members (uid text
    // starting with 804) are left out.
    call.setParticipantInfo(info(c.states));
    EXPECT_EQ(call.activeParticipants(), c.active) << c.states;
  }
}

TEST_F(TLKCallInfoTest, JoinsAndLeavesCompareWithThePreviousStates) {
  const struct {
    const char* name;
    std::optional<const char*> previous;
    const char* current;
    Uids joined;
    Uids left;
  } cases[] = {
      {"first states",
       std::nullopt,
       R"({"22":{"state":4,"i":2},"11":{"state":4,"i":1},"33":{"state":0,"i":3}})",
       {11, 22},
       {33}},
      {"a member joins",
       R"({"11":{"state":4,"i":1}})",
       R"({"11":{"state":4,"i":1},"22":{"state":4,"i":2}})",
       {22},
       {}},
      {"a member leaves",
       R"({"11":{"state":4,"i":1},"22":{"state":4,"i":2}})",
       R"({"11":{"state":4,"i":1},"22":{"state":0,"i":2}})",
       {},
       {22}},
      {"back after leaving", R"({"22":{"state":0,"i":2}})", R"({"22":{"state":4,"i":5}})", {22}, {}},
      {"never there, still out", R"({"11":{"state":4}})", R"({"11":{"state":4},"22":{"state":0}})", {}, {}},
      {"missing now is no leave", R"({"11":{"state":4},"22":{"state":4}})", R"({"11":{"state":4}})", {}, {}},
      {"recorder joins and leaves",
       R"({"8040":{"state":4}})",
       R"({"8040":{"state":0},"8041":{"state":4}})",
       {},
       {8040}},
      {"joins by join index",
       R"({})",
       R"({"33":{"state":4,"i":3},"22":{"state":4,"i":1},"44":{"state":1,"i":2}})",
       {22, 44, 33},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh record per case, so the previous info comes only from this case.
    TLKCallInfo fresh(logger);
    if (c.previous) fresh.setParticipantInfo(info(*c.previous));
    fresh.setParticipantInfo(info(c.current));
    // Joins are ordered by join index; a recording member can count as a leave but never as a
    // join, and a member missing from the current map is no leave.
    EXPECT_EQ(fresh.newJoin(), c.joined);
    EXPECT_EQ(fresh.newLeave(), c.left);
  }
}

TEST_F(TLKCallInfoTest, NoJoinsOrLeavesWithoutParticipantInfo) {
  EXPECT_THAT(call.newJoin(), IsEmpty());
  EXPECT_THAT(call.newLeave(), IsEmpty());
}

TEST_F(TLKCallInfoTest, RecordingMembersAreThoseWhoseUidTextBeginsWith804) {
  // Compares the decimal text of the uid, so a negative uid, or one that merely contains 804
  // further in, is not a recording member.
  EXPECT_TRUE(TLKIsRecordingMember(804));
  EXPECT_TRUE(TLKIsRecordingMember(8049999999999));
  EXPECT_FALSE(TLKIsRecordingMember(80));
  EXPECT_FALSE(TLKIsRecordingMember(1804));
  EXPECT_FALSE(TLKIsRecordingMember(-804));
}

}  // namespace
}  // namespace tlk
