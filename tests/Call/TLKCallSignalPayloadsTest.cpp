/*
 * Checks the builders that turn a call's info into outgoing call signals: invite, join invite,
 * ring, end, member operation, extension op and state sync. Each test adjusts the fixture's one
 * TLKCallInfo and calls a builder. It then compares the whole packet text or only its info part,
 * along with the log lines the builder wrote. The state sync test also drives a
 * TLKCheckCustomSignalLost, whose missing sequence numbers the sync signal carries.
 */
#include "Call/TLKCallSignalPayloads.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Runtime/SimRuntime.h"
#include "Support/LogCapture.h"

namespace tlk {
namespace {

using ::testing::ElementsAre;

class TLKCallSignalPayloadsTest : public ::testing::Test {
 protected:
  // Sets up a one-to-one call (mode 1) from uid 11 to 22 in session 77, with two relays and two
  // public keys; tests change fields from here.
  TLKCallSignalPayloadsTest() {
    call.me = 11;
    call.peer = 22;
    call.session_id = 77;
    call.mode = 1;
    call.relays = {"r1:9000", "r2:9000"};
    call.pubkeys = {"k1", "k2"};
  }

  // The packet text of a signal, for comparing keys, order and values at once.
  static std::string wire(const TLKCallSignal& s) { return s.packetOfCallSignal().signalDict.dump(); }

  SimRuntime rt;
  TLKLogger logger{&rt.clock()};
  test::LogCapture log{logger};
  TLKCallInfo call{logger};
};

TEST_F(TLKCallSignalPayloadsTest, InviteAfterSidCreated) {
  EXPECT_EQ(wire(inviteSignal(call, "Ann", inviteOption(3, 2, 5), logger)),
            R"({"c":1,"g":1,"f":11,"t":22,"s":77,"l":40,"o":{"net":3,"media":2,"subType":5},)"
            R"("i":{"relays":["r1:9000","r2:9000"],"pubkeys":["k1","k2"],"fn":"Ann"}})");

  // In mode 2 with peer -1 and callees, the info gains opsrc, op and members. The now empty
  // pubkeys list is left out rather than written as [].
  call.mode = 2;
  call.peer = -1;
  call.callees = {33, 44};
  call.pubkeys.clear();
  EXPECT_EQ(inviteSignal(call, "Ann", inviteOption(3, 1, 0), logger).info->dump(),
            R"({"relays":["r1:9000","r2:9000"],"fn":"Ann","opsrc":11,"op":"invite","members":[33,44]})");
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(TLKCallSignalPayloadsTest, InviteWithoutRelaysIsSentAndLogged) {
  call.relays.clear();
  call.pubkeys.clear();
  // With no relays the info keeps only fn. The signal is still built, and one error line is
  // logged.
  EXPECT_EQ(inviteSignal(call, "Ann", inviteOption(1, 1, 0), logger).info->dump(), R"({"fn":"Ann"})");
  EXPECT_THAT(log.texts(TLKLogLevelError), ElementsAre("relays == nil while call invite"));
}

TEST_F(TLKCallSignalPayloadsTest, JoinInviteGoesToTheServerAndComplainsAboutAnyOtherPeer) {
  call.peer = -1;
  EXPECT_EQ(wire(joinInviteSignal(call, inviteOption(3, 2, 4), logger)),
            R"({"c":1,"g":1,"f":11,"t":-1,"s":77,"l":40,"o":{"net":3,"media":2,"subType":4},)"
            R"("i":{"relays":["r1:9000","r2:9000"],"pubkeys":["k1","k2"]}})");
  EXPECT_TRUE(log.lines().empty());

  call.peer = 22;
  // A peer other than -1 is still used as the receiver; the builder only warns.
  EXPECT_EQ(joinInviteSignal(call, inviteOption(3, 2, 4), logger).to, 22);
  EXPECT_THAT(log.texts(TLKLogLevelWarning), ElementsAre("cannot join multiparty call with error peer:22"));
}

TEST_F(TLKCallSignalPayloadsTest, RingCarriesTheOwnNetworkClass) {
  EXPECT_EQ(wire(ringSignal(call, 4)), R"({"c":1,"g":4,"f":11,"t":22,"s":77,"l":40,"o":{"net":4}})");
}

TEST_F(TLKCallSignalPayloadsTest, EndCarriesTheRequestWithTheOneToOneCode) {
  const Dict request = Dict::parse(R"({"reason":{"code":1002,"uid":11},"closeSession":true})");
  // In mode 1 the request's reason code is sent as 1101, here replacing 1002, for both End and
  // Reject. Mode 2 sends the request unchanged, no request means no info, and a reason that is not
  // an object passes through as given.
  const struct {
    uint16_t mode;
    uint16_t type;
    std::optional<Dict> request;
    std::optional<std::string> info;
  } cases[] = {
      {1, TLKCallSignalEnd, request, R"({"reason":{"code":1101,"uid":11},"closeSession":true})"},
      {1, TLKCallSignalReject, request, R"({"reason":{"code":1101,"uid":11},"closeSession":true})"},
      {2, TLKCallSignalEnd, request, request.dump()},
      {1, TLKCallSignalEnd, std::nullopt, std::nullopt},
      {1, TLKCallSignalEnd, Dict{{"reason", "odd"}}, R"({"reason":"odd"})"},
  };
  for (const auto& c : cases) {
    call.mode = c.mode;
    const TLKCallSignal s = endSignal(call, c.type, c.request);
    EXPECT_EQ(s.signal, c.type);
    EXPECT_EQ(s.to, 22);
    EXPECT_EQ(s.session_id, 77);
    EXPECT_EQ(s.info ? std::optional(s.info->dump()) : std::nullopt, c.info);
  }
}

TEST_F(TLKCallSignalPayloadsTest, MemberOperationListsMembersOnlyWhenGiven) {
  EXPECT_EQ(wire(memberOperationSignal(call, "kick", std::vector<int64_t>{33})),
            R"({"c":1,"g":20,"f":11,"t":-1,"s":77,"l":40,"i":{"opsrc":11,"op":"kick","members":[33]}})");
  // Without a member list no info dictionary is built at all.
  EXPECT_FALSE(memberOperationSignal(call, "invite", std::nullopt).info);
}

TEST_F(TLKCallSignalPayloadsTest, ExtensionOpNamesTheRecordingOutput) {
  const std::pair<TLKCallRecordType, const char*> cases[] = {
      {TLKCallRecordType::Audio, "audio"},
      {TLKCallRecordType::VideoSeparate, "video_sep"},
      {TLKCallRecordType::VideoScreen, "video_screen"},
  };
  for (const auto& [type, output] : cases) {
    const TLKCallSignal s = extensionOpSignal(call, type);
    // Extension ops go to the server, uid -1, and only the outputtype text differs by record type.
    EXPECT_EQ(s.to, -1);
    EXPECT_EQ(s.info->dump(),
              std::string(R"({"extname":"callrecorder","extargs":{"outputtype":")") + output + "\"}}");
  }
}

TEST_F(TLKCallSignalPayloadsTest, StateSyncOnlyWithARelayPriority) {
  NotificationCenter notifications;
  TLKCheckCustomSignalLost lost(rt.clock(), logger, notifications);
  lost.addReceiveCSSeqId(3);
  lost.addReceiveCSSeqId(5);
  lost.setLastTimeReceiveCustomSignal(1767225600123.0);
  call.lastChangeTime = 1000;
  call.lastRelayChangeTime = 2000;

  // No relay priority means no signal.
  EXPECT_FALSE(stateSyncSignal(call, std::nullopt, 1, lost));
  // Not built, so the missing number was not counted as requested.
  const auto s = stateSyncSignal(call, 7, 2, lost);
  ASSERT_TRUE(s);
  // lastCustomTs is written as the checker's double and so keeps its .0. cseqIds holds 4, the one
  // number between the kept 3 and 5.
  EXPECT_EQ(wire(*s),
            R"({"c":1,"g":30,"f":11,"t":-1,"s":77,"l":40,"i":{"lastChangeTime":1000,)"
            R"("lastRelayChangeTime":2000,"relayPrior":7,"priorLevel":2,"lastCustomTs":1767225600123.0,)"
            R"("cseqIds":[4]}})");
  // The missing 4 is requested a second time and then no more, so the third sync carries an empty
  // list.
  EXPECT_EQ(stateSyncSignal(call, 7, 2, lost)->info->at("cseqIds"), Dict::array({4}));
  EXPECT_EQ(stateSyncSignal(call, 7, 2, lost)->info->at("cseqIds"), Dict::array());
}

}  // namespace
}  // namespace tlk
