/*
 * Tests how a custom signal is built and round-tripped. A new signal takes its sender from the
 * logged-in account, its timestamp from the transport's server-adjusted clock and a fresh
 * 36-character uuid, and packetOfCustomSignal writes it as a dictionary that signalFromPacket
 * reads back. Malformed packets must yield no signal and exactly one warning that names the faulty
 * key or category. cseqId comes from the info dictionary's "cseqId" only when that value is an
 * integer that fits in int64.
 */
#include "Call/TLKCustomSignal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Transport/TransportFixture.h"

namespace tlk {
namespace {

class TLKCustomSignalTest : public test::TransportFixture {
 protected:
  // The day of skew keeps the server timestamp apart from the wall clock, which the first test
  // relies on, and the simulated runtime is moved forward before any signal is stamped.
  TLKCustomSignalTest() {
    loopback->setServerClockOffsetMs(-86'400'000);  // the server clock is a day behind ours
    rt.advance(1234);
  }
};

TEST_F(TLKCustomSignalTest, NewSignalIsStampedWithOwnUidServerTimeAndAFreshUuid) {
  // The account's vuid becomes the signal's from().
  sdwan.loginManager().login(TLKAccount{.vuid = 4242});
  const TLKCustomSignal s(sdwan, 77);
  EXPECT_EQ(s.from(), 4242);
  EXPECT_EQ(s.session_id(), 77);
  // 30 is the ttl a signal gets when none is set.
  EXPECT_EQ(s.ttl(), 30u);
  EXPECT_EQ(s.timestamp(), sdwan.serverTimestampMs());
  EXPECT_NE(s.timestamp(), rt.clock().wallMs());
  EXPECT_EQ(s.uuid().size(), 36u);
  // Two signals for the same session still get different uuids.
  EXPECT_NE(TLKCustomSignal(sdwan, 77).uuid(), s.uuid());
  EXPECT_EQ(s.cseqId(), 0);
  EXPECT_FALSE(s.signalString());
}

TEST_F(TLKCustomSignalTest, WithoutLoginTheSenderIsZero) {
  // With no account logged in, the sender falls back to 0.
  EXPECT_EQ(TLKCustomSignal(sdwan, 1).from(), 0);
}

TEST_F(TLKCustomSignalTest, PacketHoldsAllTenKeysAndParsesBack) {
  sdwan.loginManager().login(TLKAccount{.vuid = 5});
  TLKCustomSignal s(sdwan, 77);
  s.setSignal(300);
  s.setTo(6);
  s.setTtl(12);
  s.setOption(Dict{{"k", "v"}});
  s.setInfo(Dict{{"cseqId", 9}});

  const Dict d = s.packetOfCustomSignal().signalDict;
  std::vector<std::string> keys;
  for (const auto& [key, value] : d.items()) keys.push_back(key);
  // The comparison is order-sensitive, so the packet writer must emit the keys in exactly this
  // sequence and Dict must keep insertion order.
  EXPECT_EQ(keys, (std::vector<std::string>{"c", "g", "f", "t", "s", "l", "o", "i", "ts", "id"}));
  // The category key "c" holds 100 for a custom signal, independent of the 300 given to setSignal.
  EXPECT_EQ(d["c"], 100);
  EXPECT_EQ(d["ts"], s.timestamp());
  EXPECT_EQ(d["id"], s.uuid());

  // Every field set above must survive the round trip, and cseqId 9 is recovered from the info
  // dictionary.
  const auto back = TLKCustomSignal::signalFromPacket(TLKSignalPacket(d), sdwan.logger());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->signal(), 300);
  EXPECT_EQ(back->from(), 5);
  EXPECT_EQ(back->to(), 6);
  EXPECT_EQ(back->session_id(), 77);
  EXPECT_EQ(back->ttl(), 12u);
  EXPECT_EQ(back->option(), s.option());
  EXPECT_EQ(back->info(), s.info());
  EXPECT_EQ(back->timestamp(), s.timestamp());
  EXPECT_EQ(back->uuid(), s.uuid());
  EXPECT_EQ(back->cseqId(), 9);
}

TEST_F(TLKCustomSignalTest, PacketWithoutOptionAndInfoLeavesThemOut) {
  // Unset option and info are left out of the packet entirely rather than written as empty values.
  const Dict d = TLKCustomSignal(sdwan, 1).packetOfCustomSignal().signalDict;
  EXPECT_FALSE(d.contains("o"));
  EXPECT_FALSE(d.contains("i"));
}

// Each case edits or removes one key of an otherwise valid packet, so any rejection can only come
// from that change.
TEST_F(TLKCustomSignalTest, BadPacketsYieldNoneWithALogLine) {
  const Dict good = TLKCustomSignal(sdwan, 1).packetOfCustomSignal().signalDict;
  auto with = [&](const char* key, Dict value) {
    Dict d = good;
    d[key] = std::move(value);
    return d;
  };
  auto without = [&](const char* key) {
    Dict d = good;
    d.erase(key);
    return d;
  };
  // A wrong category is logged with its value. A missing ts or id, a g of 70000, an l given as a
  // string and an i given as an array are each logged with the key's name. A packet that is not a
  // dictionary fails at "c", the first key checked.
  const std::vector<std::pair<Dict, const char*>> cases = {
      {with("c", 1), "signal category is not custom:1"},
      {with("c", -100), "signal category is not custom:-100"},
      {without("ts"), "signal packet with invalid key ts dropped: "},
      {without("id"), "signal packet with invalid key id dropped: "},
      {with("g", 70000), "signal packet with invalid key g dropped: "},
      {with("l", "30"), "signal packet with invalid key l dropped: "},
      {with("i", Dict::array()), "signal packet with invalid key i dropped: "},
      {Dict("not a dictionary"), "signal packet with invalid key c dropped: "},
  };
  for (const auto& [packet, logged] : cases) {
    SCOPED_TRACE(packet.dump());
    // Clearing the log lets each case assert exactly one warning of its own.
    log.clear();
    EXPECT_FALSE(TLKCustomSignal::signalFromPacket(TLKSignalPacket(packet), sdwan.logger()));
    const auto warnings = log.texts(TLKLogLevelWarning);
    ASSERT_EQ(warnings.size(), 1u);
    // This is a prefix match because the warning goes on past the expected text.
    EXPECT_TRUE(warnings[0].starts_with(logged)) << warnings[0];
  }
}

TEST_F(TLKCustomSignalTest, CseqIdIsTheInfoNumberOrZero) {
  // Only a real integer that fits in int64 counts. A missing info, a missing key, a string, a
  // fraction and 2^63 all give 0, while a negative integer is kept as is.
  const std::vector<std::pair<std::optional<Dict>, int64_t>> cases = {
      {std::nullopt, 0},
      {Dict::object(), 0},
      {Dict{{"cseqId", 7}}, 7},
      {Dict{{"cseqId", -3}}, -3},
      {Dict{{"cseqId", "7"}}, 0},
      {Dict{{"cseqId", 1.5}}, 0},
      {Dict{{"cseqId", uint64_t{1} << 63}}, 0},
  };
  for (const auto& [info, expected] : cases) {
    TLKCustomSignal s(sdwan, 1);
    s.setInfo(info);
    EXPECT_EQ(s.cseqId(), expected) << (info ? info->dump() : "none");
  }
}

}  // namespace
}  // namespace tlk
