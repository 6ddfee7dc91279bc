#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Audio/JitterFixture.h"
#include "Audio/TLKJitterBuffer.h"
#include "Audio/TLKSeqNum.h"
#include "Runtime/Random.h"

namespace tlk {
namespace {

using ::testing::ElementsAre;
using ::testing::Optional;

class JitterWrapTest : public test::JitterFixture {};

// 0 is a real number once the stream wraps: a packet from before the wrap that arrives after 0 was
// played must count as late, not be queued in front of the buffer where it would block every pull.
TEST_F(JitterWrapTest, LatePacketRightAfterTheWrapIsDiscarded) {
  putRange(65533, 65535);
  putRange(65536, 65538);  // 0, 1, 2
  for (int32_t expected : {65533, 65534, 65535, 0}) EXPECT_THAT(pullSeq(), Optional(expected));
  ASSERT_EQ(jb->lastSeq(), 0);

  put(65530);
  EXPECT_EQ(symbol(65530), "O");
  EXPECT_THAT(jb->bufferedSeqids(), ElementsAre(1, 2));
  EXPECT_THAT(pullSeq(), Optional(1));
  EXPECT_THAT(pullSeq(), Optional(2));
  EXPECT_TRUE(log.texts(TLKLogLevelError).empty());
}

TEST_F(JitterWrapTest, GapAcrossTheWrapIsRepeatedAndRebuilt) {
  putRange(65532, 65534);
  put(65537);  // 65535 and 0 missing
  for (int i = 0; i < 3; ++i) jb->getFrame();
  EXPECT_THAT(pullSeq(), Optional(65534));  // repeat for 65535
  EXPECT_THAT(pullSeq(), Optional(1));      // rebuilt 0 from 1's redundancy
  EXPECT_EQ(symbols(65535, 65535) + " " + symbols(0, 1), "r f 1");
}

// A wrap of the 16-bit numbers through a network with jitter, reordering and loss: the buffer keeps
// releasing frames, never stalls for long and keeps its invariants.
TEST_F(JitterWrapTest, KeepsPlayingThroughTheWrapWithLossAndReordering) {
  struct Arrival {
    int64_t atMs;
    int32_t seq;
  };
  const int32_t packets = 65536 + 10000;
  SeededRandom network(5);
  std::vector<Arrival> arrivals;
  arrivals.reserve(size_t(packets));
  for (int32_t i = 0; i < packets; ++i) {
    if (network.below(100) < 5) continue;                                            // 5 % loss
    arrivals.push_back({20 * int64_t(i) + 20 + int64_t(network.below(61)), i + 1});  // 20..80 ms
  }
  std::stable_sort(arrivals.begin(), arrivals.end(),
                   [](const auto& a, const auto& b) { return a.atMs < b.atMs; });

  size_t nextArrival = 0;
  std::shared_ptr<TLKBufferFrame> previous;
  int32_t released = 0, releasedAtEnd = 0, emptyRun = 0, longestEmptyRun = 0;
  const int32_t pulls = packets + 10;
  for (int32_t tick = 0; tick < pulls; ++tick) {
    const int64_t nowMs = 20 * int64_t(tick) + 30;
    while (nextArrival < arrivals.size() && arrivals[nextArrival].atMs <= nowMs)
      put(arrivals[nextArrival++].seq);
    auto f = jb->getFrame();
    if (f && f != previous) {
      ++released;
      if (tick >= pulls - 1000) ++releasedAtEnd;
    }
    if (f) previous = f;
    emptyRun = f ? 0 : emptyRun + 1;
    longestEmptyRun = std::max(longestEmptyRun, emptyRun);
    rt.advance(20);

    const auto seqids = jb->bufferedSeqids();
    ASSERT_LE(seqids.size(), TLKJitterBuffer::kMaxFrames);
    for (size_t i = 1; i < seqids.size(); ++i) {
      ASSERT_TRUE(seqIsBefore(uint16_t(seqids[i - 1]), uint16_t(seqids[i]))) << "tick " << tick;
    }
  }

  EXPECT_GE(released, int32_t(arrivals.size()) * 95 / 100);
  EXPECT_GE(releasedAtEnd, 900);
  // A rebuffer waits for half the target, at most 30 frames, and the losses among them.
  EXPECT_LE(longestEmptyRun, 30);
  EXPECT_TRUE(log.texts(TLKLogLevelError).empty());
}

}  // namespace
}  // namespace tlk
