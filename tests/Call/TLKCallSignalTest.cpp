/*
 * Checks TLKCallSignal in both directions. packetOfCallSignal writes a signal into a packet
 * dictionary, with keys in a fixed order and unsigned numbers where the wire wants them.
 * signalFromPacket reads a packet back and rejects any key of the wrong type or range with one
 * warning. The ts and id stamps are read but never written, and a round trip of a sent signal
 * reproduces its packet. The last test pins the name of each signal type in the table.
 */
#include "Call/TLKCallSignal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "Support/LogCapture.h"

namespace tlk {
namespace {

class TLKCallSignalTest : public ::testing::Test {
 protected:
  TLKLogger logger;
  test::LogCapture log{logger};
};

// A full incoming invite with every key, including the ts and id stamps; each bad-packet case
// spoils one key of it.
Dict receivedInvite() {
  return Dict::parse(R"({"c":1,"g":1,"f":1001,"t":1002,"s":77,"l":40,"o":{"media":2},
                         "i":{"relays":["r1"]},"ts":1767225600123,"id":"0C6E-UUID"})");
}

TEST_F(TLKCallSignalTest, PacketHoldsTheSignalKeysInOrderWithTheirWidths) {
  TLKCallSignal s(TLKCallSignalEnd, 1001, TLKServerUid, 77);
  s.option = Dict{{"net", 3}};
  s.info = Dict{{"reason", {{"code", 1}}}};
  s.timestamp = 123;  // read-only on the wire: the transport stamps it
  s.uuid = "never-written";
  s.source = 2;

  // Only c, g, f, t, s, l, o and i are written, in that order; timestamp, uuid and source stay
  // out.
  const Dict d = s.packetOfCallSignal().signalDict;
  EXPECT_EQ(d.dump(),
            R"({"c":1,"g":9,"f":1001,"t":-1,"s":77,"l":40,"o":{"net":3},"i":{"reason":{"code":1}}})");
  // c, g and l are written as unsigned numbers, while t stays signed so the server's -1 fits.
  EXPECT_TRUE(d["c"].is_number_unsigned());
  EXPECT_TRUE(d["g"].is_number_unsigned());
  EXPECT_TRUE(d["l"].is_number_unsigned());
  EXPECT_FALSE(d["t"].is_number_unsigned());
}

TEST_F(TLKCallSignalTest, PacketLeavesOutAbsentOptionAndInfo) {
  const Dict d = TLKCallSignal(TLKCallSignalSidRequest, 5, TLKServerUid, 0).packetOfCallSignal().signalDict;
  // With option and info unset, the o and i keys are absent rather than null.
  EXPECT_EQ(d.dump(), R"({"c":1,"g":2,"f":5,"t":-1,"s":0,"l":40})");
}

TEST_F(TLKCallSignalTest, ParsesEveryKeyAndTheSource) {
  // The source given with the packet, here a VoIP push, is copied to the signal.
  const auto s =
      TLKCallSignal::signalFromPacket(TLKSignalPacket(receivedInvite(), TLKSignalSourceVoipPush), logger);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->signal, TLKCallSignalInvite);
  EXPECT_EQ(s->from, 1001);
  EXPECT_EQ(s->to, 1002);
  EXPECT_EQ(s->session_id, 77);
  EXPECT_EQ(s->ttl, 40u);
  EXPECT_EQ(s->timestamp, 1767225600123);
  EXPECT_EQ(s->uuid, "0C6E-UUID");
  EXPECT_EQ(s->option, Dict({{"media", 2}}));
  EXPECT_EQ(s->info, Dict::parse(R"({"relays":["r1"]})"));
  EXPECT_EQ(s->source, TLKSignalSourceVoipPush);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(TLKCallSignalTest, PacketWithoutStampsParsesToTimestampZeroAndNoUuid) {
  const TLKCallSignal sent(TLKCallSignalRing, 1, 2, 3);
  const auto s = TLKCallSignal::signalFromPacket(sent.packetOfCallSignal(), logger);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->timestamp, 0);
  EXPECT_FALSE(s->uuid);
  EXPECT_FALSE(s->option);
  EXPECT_FALSE(s->info);
  // Writing the parsed signal again gives the same packet, since neither side carried stamps.
  EXPECT_EQ(s->packetOfCallSignal().signalDict, sent.packetOfCallSignal().signalDict);
}

TEST_F(TLKCallSignalTest, NullOptionalKeysReadAsAbsent) {
  Dict d = receivedInvite();
  // Null counts as absent for o, ts and id: a null ts reads as 0 and the other two stay empty.
  d["o"] = nullptr;
  d["ts"] = nullptr;
  d["id"] = nullptr;
  const auto s = TLKCallSignal::signalFromPacket(TLKSignalPacket(d), logger);
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->option);
  EXPECT_EQ(s->timestamp, 0);
  EXPECT_FALSE(s->uuid);
}

struct BadPacket {
  const char* name;
  std::function<void(Dict&)> spoil;
  const char* logged;
};

TEST_F(TLKCallSignalTest, BadPacketsYieldNoneWithALogLine) {
  // Each case breaks one key of a valid invite. A category that is a number other than 1 gets its
  // own message. Every other fault, including a packet that is not a dictionary, names the key
  // that failed. The ranges tested: g fits 16 unsigned bits, l is a non-negative 32-bit value, f
  // fits int64, s is an integer, o and i are objects, ts is a number and id is a string.
  const std::vector<BadPacket> cases = {
      {"custom category", [](Dict& d) { d["c"] = 100; }, "signal category is not call:100"},
      {"category zero", [](Dict& d) { d["c"] = 0; }, "signal category is not call:0"},
      {"no category", [](Dict& d) { d.erase("c"); }, "signal packet with invalid key c dropped: "},
      {"text category", [](Dict& d) { d["c"] = "1"; }, "signal packet with invalid key c dropped: "},
      {"no type", [](Dict& d) { d.erase("g"); }, "signal packet with invalid key g dropped: "},
      {"type over 16 bits", [](Dict& d) { d["g"] = 65536; }, "signal packet with invalid key g dropped: "},
      {"negative type", [](Dict& d) { d["g"] = -1; }, "signal packet with invalid key g dropped: "},
      {"text sender", [](Dict& d) { d["f"] = "1001"; }, "signal packet with invalid key f dropped: "},
      {"sender over int64", [](Dict& d) { d["f"] = uint64_t{1} << 63; },
       "signal packet with invalid key f dropped: "},
      {"no receiver", [](Dict& d) { d.erase("t"); }, "signal packet with invalid key t dropped: "},
      {"fractional session", [](Dict& d) { d["s"] = 7.5; }, "signal packet with invalid key s dropped: "},
      {"negative ttl", [](Dict& d) { d["l"] = -1; }, "signal packet with invalid key l dropped: "},
      {"ttl over 32 bits", [](Dict& d) { d["l"] = int64_t{1} << 32; },
       "signal packet with invalid key l dropped: "},
      {"array option", [](Dict& d) { d["o"] = Dict::array(); }, "signal packet with invalid key o dropped: "},
      {"text info", [](Dict& d) { d["i"] = "x"; }, "signal packet with invalid key i dropped: "},
      {"text time stamp", [](Dict& d) { d["ts"] = "now"; }, "signal packet with invalid key ts dropped: "},
      {"numeric id", [](Dict& d) { d["id"] = 5; }, "signal packet with invalid key id dropped: "},
      {"not a dictionary",
       [](Dict& d) {
         d = Dict::array({1, 2});
       },
       "signal packet with invalid key c dropped: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is cleared for each case, so exactly one warning must come from this packet.
    log.clear();
    Dict d = receivedInvite();
    c.spoil(d);
    EXPECT_FALSE(TLKCallSignal::signalFromPacket(TLKSignalPacket(d), logger));
    const auto warnings = log.texts(TLKLogLevelWarning);
    ASSERT_EQ(warnings.size(), 1u);
    // Only the prefix is compared, since the message goes on after the key name.
    EXPECT_TRUE(warnings[0].starts_with(c.logged)) << warnings[0];
  }
}

TEST_F(TLKCallSignalTest, SignalStringNamesEveryTypeOfTheTable) {
  // Numbers outside the table, such as 11, 23, 100 and 65535, have no name and give nullopt.
  const std::vector<std::pair<uint16_t, std::optional<std::string_view>>> cases = {
      {0, "null"},          {1, "invite"},
      {2, "sid_request"},   {3, "sid_created"},
      {4, "ring"},          {5, "server_ring"},
      {6, "accept"},        {7, "reject"},
      {8, "cancel"},        {9, "end"},
      {10, "busy"},         {20, "member_operation"},
      {21, "member_state"}, {22, "member_state_request"},
      {24, "extension_op"}, {30, "state_sync"},
      {31, "state_info"},   {32, "new_relays"},
      {11, std::nullopt},   {23, std::nullopt},
      {100, std::nullopt},  {65535, std::nullopt},
  };
  for (const auto& [type, name] : cases) {
    TLKCallSignal s;
    s.signal = type;
    EXPECT_EQ(s.signalString(), name) << type;
  }
}

}  // namespace
}  // namespace tlk
