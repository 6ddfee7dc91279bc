/*
 * Checks the media datagram codec end to end. encode() and parse() round-trip each datagram kind,
 * and parse() refuses malformed or oversized bytes. fragmentMedia() splits a message into
 * datagrams no larger than kMaxBytes, and FragmentAssembler rebuilds it while holding only a
 * bounded number of pending messages. ReplayWindow takes each link sequence number once, and
 * setLinkSeq() renumbers an already encoded datagram. The malformed cases each change one byte of
 * a known-good encoding, so they depend on the offsets of its fields.
 */
#include "Transport/Net/MediaDatagram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

namespace tlk::net {
namespace {

// Fills with 0, 1, 2 and so on, wrapping at 256 because the start value is a uint8_t, so a
// reordered or cut buffer compares unequal to the original.
std::vector<uint8_t> filled(size_t n) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), uint8_t(0));
  return v;
}

// The negative seqId and nonzero messageId make every round trip below also check that signed and
// id fields survive.
MediaDatagram videoHead() {
  MediaDatagram d;
  d.type = MediaDatagram::Type::Video;
  d.sessionId = 880001;
  d.sentUs = 123456789;
  d.seqId = -3;
  d.isIFrame = true;
  d.messageId = 41;
  return d;
}

TEST(MediaDatagramTest, EveryKindSurvivesEncodingAndParsing) {
  MediaDatagram ping;
  ping.type = MediaDatagram::Type::Pong;
  ping.sessionId = -5;
  // 0xFFFFFFF0, and an echo time above 2^32, catch fields narrowed to fewer bits on the wire.
  ping.linkSeq = 0xFFFFFFF0;
  ping.echoUs = 987654321012;
  ping.lossPercent = 37;
  ping.rttMs = 212;
  auto p = MediaDatagram::parse(ping.encode());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->type, MediaDatagram::Type::Pong);
  EXPECT_EQ(p->sessionId, -5);
  EXPECT_EQ(p->linkSeq, 0xFFFFFFF0u);
  EXPECT_EQ(p->echoUs, 987654321012);
  EXPECT_EQ(p->lossPercent, 37);
  EXPECT_EQ(p->rttMs, 212);

  MediaDatagram state;
  state.type = MediaDatagram::Type::AppState;
  state.cameraOn = true;
  p = MediaDatagram::parse(state.encode());
  ASSERT_TRUE(p);
  // muted stays at its default, so this checks that the two flags travel separately and are not
  // set together.
  EXPECT_FALSE(p->muted);
  EXPECT_TRUE(p->cameraOn);

  // A view ratio keeps its value over repeated trips (no rounding drift).
  MediaDatagram ratio;
  ratio.type = MediaDatagram::Type::ViewRatio;
  ratio.viewRatio = 0.0029;
  for (int trip = 0; trip < 3; ++trip) ratio = *MediaDatagram::parse(ratio.encode());
  EXPECT_DOUBLE_EQ(ratio.viewRatio, 0.0029);

  MediaDatagram ask;
  ask.type = MediaDatagram::Type::AskForIFrame;
  ask.isThumb = true;
  EXPECT_TRUE(MediaDatagram::parse(ask.encode())->isThumb);
}

TEST(MediaDatagramTest, MalformedDatagramsAreRefused) {
  const auto context = filled(4), payload = filled(10);
  // good is the single fragment of a 4-byte context and a 10-byte payload. By the offsets used
  // below, its header is 22 bytes, the fragment index is at 30, the two-byte fragment count is at
  // 31–32, and a byte of the context length is at 34.
  const auto good = fragmentMedia(videoHead(), context, payload).at(0);
  ASSERT_TRUE(MediaDatagram::parse(good));
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  // Copies good with one byte replaced, so each case differs from a parsable datagram in exactly
  // one field.
  auto changed = [&](size_t at, uint8_t value) {
    auto b = good;
    b[at] = value;
    return b;
  };
  MediaDatagram ping;
  ping.type = MediaDatagram::Type::Ping;
  auto pingBytes = ping.encode();
  auto longPing = pingBytes;
  longPing.push_back(0);
  auto lossy = pingBytes;
  lossy[30] = 101;  // loss byte after header (22) and echo time (8)
  const std::vector<Case> cases = {
      {"empty", {}},
      {"header cut", std::vector<uint8_t>(good.begin(), good.begin() + 21)},
      {"media header cut", std::vector<uint8_t>(good.begin(), good.begin() + 30)},
      {"context longer than the datagram", changed(34, 200)},
      {"wrong magic", changed(0, 0x55)},
      {"unknown type", changed(1, 9)},
      {"type zero", changed(1, 0)},
      {"no fragments", changed(32, 0)},
      {"fragment beyond the count", changed(30, 5)},
      {"context on a later fragment",
       [&] {
         auto b = good;
         b[30] = 1, b[32] = 2;  // fragment 1 of 2, still with its context
         return b;
       }()},
      {"too many fragments",
       [&] {
         auto b = good;
         b[31] = 0x04, b[32] = 0x01;  // 1025
         return b;
       }()},
      {"trailing byte after a ping", longPing},
      {"loss over 100 percent", lossy},
  };
  // Each case must give an empty result; the streamed name tells which one did not.
  for (const auto& c : cases) EXPECT_FALSE(MediaDatagram::parse(c.bytes)) << c.what;
}

// A peer's fragments are held until their message is whole: each must be a datagram's size at most, or
// a few pending messages could take any amount of memory.
TEST(MediaDatagramTest, NoDatagramIsLargerThanTheLimit) {
  MediaDatagram d = videoHead();
  // header is the encoding of a bare videoHead(), so this payload brings the datagram to exactly
  // kMaxBytes, which must parse; one byte more must not.
  const auto header = d.encode().size();
  const auto payload = filled(MediaDatagram::kMaxBytes - header);
  d.payload = payload;
  EXPECT_TRUE(MediaDatagram::parse(d.encode()));
  const auto longer = filled(payload.size() + 1);
  d.payload = longer;
  EXPECT_FALSE(MediaDatagram::parse(d.encode()));

  // A context too large for one datagram is not sent: fragment 0 carries it whole.
  const size_t room = MediaDatagram::kMaxBytes - header;
  // A context taking all of fragment 0's room pushes the 10-byte payload into a second fragment,
  // giving 2. One context byte more cannot fit, and nothing is returned.
  EXPECT_EQ(fragmentMedia(videoHead(), filled(room), filled(10)).size(), 2u);
  EXPECT_TRUE(fragmentMedia(videoHead(), filled(room + 1), filled(10)).empty());
}

TEST(MediaDatagramTest, LargeMessagesTravelInFragmentsAndComeBackWhole) {
  const auto context = filled(300), payload = filled(5000);
  auto fragments = fragmentMedia(videoHead(), context, payload);
  ASSERT_EQ(fragments.size(), 5u);
  for (const auto& f : fragments) EXPECT_LE(f.size(), MediaDatagram::kMaxBytes);

  // Out of order, with a repeat: one whole message, once.
  std::reverse(fragments.begin(), fragments.end());
  // After the reverse, a copy of the second fragment is placed right after it, so the assembler
  // sees one fragment twice in a row.
  fragments.insert(fragments.begin() + 2, fragments[1]);
  FragmentAssembler assembler;
  std::vector<FragmentAssembler::Message> whole;
  // Only the add() that completes a message returns it; the repeated fragment must neither yield a
  // second message nor spoil the first.
  for (const auto& f : fragments)
    if (auto m = assembler.add(*MediaDatagram::parse(f))) whole.push_back(std::move(*m));
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].payload, payload);
  EXPECT_EQ(whole[0].context, context);
  EXPECT_EQ(whole[0].seqId, -3);
  EXPECT_TRUE(whole[0].isIFrame);

  // A message with no payload and one over the fragment limit.
  EXPECT_EQ(fragmentMedia(videoHead(), context, {}).size(), 1u);
  // kMaxFragments full datagrams of payload cannot fit, since each fragment also spends bytes on
  // its header, so nothing is returned.
  EXPECT_TRUE(fragmentMedia(videoHead(), {}, filled(MediaDatagram::kMaxFragments * MediaDatagram::kMaxBytes))
                  .empty());
}

TEST(MediaDatagramTest, AMessageMissingAFragmentGivesWayToNewerOnes) {
  FragmentAssembler assembler;
  const auto payload = filled(3000);
  auto message = [&](uint32_t id) {
    MediaDatagram head = videoHead();
    head.messageId = id;
    return fragmentMedia(head, {}, payload);
  };
  auto allButLast = [&](const std::vector<std::vector<uint8_t>>& parts) {
    for (size_t i = 0; i + 1 < parts.size(); ++i)
      EXPECT_FALSE(assembler.add(*MediaDatagram::parse(parts[i])));
  };
  // Messages 1..9 all wait for their last fragment; the assembler holds eight, so 1 is given up.
  std::vector<std::vector<std::vector<uint8_t>>> messages;
  // With kMaxPending at eight, ids 1 to 9 each hold back their last fragment; pending the ninth
  // evicts the oldest, id 1.
  for (uint32_t id = 1; id <= FragmentAssembler::kMaxPending + 1; ++id) {
    messages.push_back(message(id));
    allButLast(messages.back());
  }
  // The last fragments of ids 2 to 9 each complete their message; the number printed on failure is
  // the id.
  for (size_t i = 1; i < messages.size(); ++i)
    EXPECT_TRUE(assembler.add(*MediaDatagram::parse(messages[i].back()))) << i + 1;
  // Id 1's parts were given up, so its last fragment alone completes nothing.
  EXPECT_FALSE(assembler.add(*MediaDatagram::parse(messages[0].back())));

  // A fragment that disagrees with its message's count is dropped.
  auto parts = message(50);
  // 3000 bytes make message 50 at least two fragments, so its first fragment stays pending.
  ASSERT_FALSE(assembler.add(*MediaDatagram::parse(parts[0])));
  MediaDatagram odd = *MediaDatagram::parse(parts[1]);
  odd.fragments = 7;
  EXPECT_FALSE(assembler.add(odd));
}

TEST(MediaDatagramTest, TheReplayWindowTakesEachNumberOnce) {
  struct Step {
    uint32_t seq;
    bool taken;
  };
  ReplayWindow window;
  const std::vector<Step> steps = {
      {100, true},
      {100, false},
      {99, true},
      {102, true},
      {101, true},
      {99, false},
      {39, true},
      {38, false},
      {200, true},
      {137, true},
      {136, false},
      {137, false},
      // Numbers wrap around.
      {0xFFFFFFFF, false},
      {201, true},
  };
  // The window spans 64 numbers. With 102 the newest, 39 (63 behind) is taken and 38 (64 behind)
  // is not; after 200, 137 is taken and 136 refused. 0xFFFFFFFF counts as 201 behind 200 across
  // the wrap, too old, while 201 is one ahead.
  for (const auto& s : steps) EXPECT_EQ(window.accept(s.seq), s.taken) << s.seq;

  // Exactly half the number space away: neither ahead nor a number to negate.
  ReplayWindow halfway;
  EXPECT_TRUE(halfway.accept(0x80000000));
  // 0 and 0x80000000 are 2^31 apart either way round; the window counts 0 as behind and out of
  // range.
  EXPECT_FALSE(halfway.accept(0));

  ReplayWindow wrapping;
  EXPECT_TRUE(wrapping.accept(0xFFFFFFFE));
  // 1 is three ahead of 0xFFFFFFFE across the wrap, which leaves 0xFFFFFFFF two behind the newest
  // and still inside the window.
  EXPECT_TRUE(wrapping.accept(1));
  EXPECT_TRUE(wrapping.accept(0xFFFFFFFF));
  EXPECT_FALSE(wrapping.accept(0xFFFFFFFE));
}

TEST(MediaDatagramTest, OneEncodingIsNumberedForEachLink) {
  const auto parts = fragmentMedia(videoHead(), {}, filled(10));
  auto forLink = parts[0];
  // The number is written into bytes already encoded, so one fragmentation can go out on several
  // links, each with its own sequence; parsing shows the payload untouched.
  setLinkSeq(forLink, 0xA1B2C3D4);
  EXPECT_EQ(MediaDatagram::parse(forLink)->linkSeq, 0xA1B2C3D4u);
  EXPECT_EQ(MediaDatagram::parse(forLink)->payload.size(), 10u);
}

}  // namespace
}  // namespace tlk::net
