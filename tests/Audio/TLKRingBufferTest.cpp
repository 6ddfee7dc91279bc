#include "Audio/TLKRingBuffer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <numeric>
#include <vector>

#include "Runtime/Random.h"
#include "Support/LogCapture.h"
#include "Transport/TLKLog.h"

namespace tlk {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

std::vector<uint8_t> bytesFrom(uint8_t first, size_t count) {
  std::vector<uint8_t> v(count);
  std::iota(v.begin(), v.end(), first);
  return v;
}

class RingBufferTest : public ::testing::Test {
 protected:
  TLKLogger logger;
  test::LogCapture log{logger};
};

TEST_F(RingBufferTest, PutDataRefusesWhatWouldFillTheRing) {
  TLKRingBuffer ring(logger, 8);
  EXPECT_FALSE(ring.putData(bytesFrom(0, 8).data(), 8));
  EXPECT_EQ(ring.availableDataSize(), 0);
  EXPECT_TRUE(log.has(TLKLogLevelWarning, "putData: RingBuffer已满..."));

  EXPECT_TRUE(ring.putData(bytesFrom(0, 7).data(), 7));
  EXPECT_EQ(ring.availableDataSize(), 7);
  EXPECT_FALSE(ring.putData(bytesFrom(0, 1).data(), 1));
  EXPECT_EQ(ring.pStop(), 7);
}

TEST_F(RingBufferTest, PutFrameIntoFullRingDropsOldestAndWraps) {
  TLKRingBuffer ring(logger, 16);
  ASSERT_TRUE(ring.putData(bytesFrom(0, 10).data(), 10));  // indices 0 and 10
  log.clear();

  ring.putFrame(bytesFrom(100, 8).data(), 8);
  EXPECT_TRUE(log.has(TLKLogLevelWarning, "putFrame:RingBuffer已满..."));
  EXPECT_EQ(ring.pStart(), 8);
  EXPECT_EQ(ring.pStop(), 2);
  EXPECT_EQ(ring.frameSize(), 8);
  // 6 bytes at the end of the array, 2 at its start.
  EXPECT_THAT(std::vector<uint8_t>(ring.buffer() + 10, ring.buffer() + 16),
              ElementsAre(100, 101, 102, 103, 104, 105));
  EXPECT_THAT(std::vector<uint8_t>(ring.buffer(), ring.buffer() + 2), ElementsAre(106, 107));

  std::vector<uint8_t> out(10);
  ASSERT_TRUE(ring.getData(out.data(), 10));
  EXPECT_THAT(out, ElementsAre(8, 9, 100, 101, 102, 103, 104, 105, 106, 107));
}

// A frame exactly as large as the free space does not fit either: written as is, the write index
// would meet the read index and the ring would read as empty.
TEST_F(RingBufferTest, PutFrameFillingTheFreeSpaceExactlyDropsOldest) {
  TLKRingBuffer ring(logger, 8);
  ASSERT_TRUE(ring.putData(bytesFrom(0, 3).data(), 3));
  ring.putFrame(bytesFrom(10, 5).data(), 5);
  ASSERT_EQ(ring.availableDataSize(), 3);
  std::vector<uint8_t> out(3);
  ASSERT_TRUE(ring.getData(out.data(), 3));
  EXPECT_THAT(out, ElementsAre(12, 13, 14));
  EXPECT_TRUE(log.has(TLKLogLevelWarning, "putFrame:RingBuffer已满..."));
}

TEST_F(RingBufferTest, PutFrameThatFitsLogsNothing) {
  TLKRingBuffer ring(logger, 16);
  ring.putFrame(bytesFrom(0, 15).data(), 15);
  EXPECT_EQ(ring.availableDataSize(), 15);
  EXPECT_TRUE(log.lines().empty());
}

// Data of at least the capacity used to advance the read index by its length and copy past the
// array; only its newest capacity - 1 bytes can be kept.
TEST_F(RingBufferTest, PutFrameOfCapacityOrMoreKeepsNewestBytes) {
  const struct {
    const char* name;
    int32_t stored;  // before the write, after a partial read to move the indices
    int32_t size;
  } cases[] = {
      {"exactly the capacity, empty ring", 0, 16},
      {"exactly the capacity, partly full", 5, 16},
      {"far above the capacity", 9, 100},
  };
  for (const auto& c : cases) {
    TLKRingBuffer ring(logger, 16);
    std::vector<uint8_t> scratch(16);
    ring.putData(bytesFrom(0, 12).data(), 12);
    ring.getData(scratch.data(), 12 - c.stored);
    log.clear();

    const auto data = bytesFrom(50, size_t(c.size));
    ring.putFrame(data.data(), c.size);
    EXPECT_TRUE(log.has(TLKLogLevelWarning, "putFrame:RingBuffer已满...")) << c.name;
    ASSERT_EQ(ring.availableDataSize(), 15) << c.name;
    std::vector<uint8_t> out(15);
    ASSERT_TRUE(ring.getData(out.data(), 15)) << c.name;
    EXPECT_THAT(out, ElementsAreArray(data.end() - 15, data.end())) << c.name;
  }
}

TEST_F(RingBufferTest, IndicesEndingAtArrayEndWrapToZero) {
  TLKRingBuffer ring(logger, 16);
  std::vector<uint8_t> out(16);
  ring.putData(bytesFrom(0, 10).data(), 10);
  ring.getData(out.data(), 10);
  ring.putData(bytesFrom(0, 6).data(), 6);
  EXPECT_EQ(ring.pStop(), 0);
  ASSERT_TRUE(ring.hasFrameOfSize(6));
  ring.getFrame(out.data(), 6);
  EXPECT_EQ(ring.pStart(), 0);

  ring.putData(bytesFrom(0, 10).data(), 10);
  ring.getData(out.data(), 10);
  ring.putFrame(bytesFrom(0, 6).data(), 6);
  EXPECT_EQ(ring.pStop(), 0);
}

TEST_F(RingBufferTest, GetDataNeedsEnoughStored) {
  TLKRingBuffer ring(logger, 32);
  std::vector<uint8_t> out(32, 0xEE);
  ring.putData(bytesFrom(1, 20).data(), 20);
  ring.getData(out.data(), 15);  // indices 15 and 20
  EXPECT_FALSE(ring.getData(out.data(), 6));
  EXPECT_EQ(ring.pStart(), 15);
  EXPECT_EQ(ring.pStop(), 20);
  EXPECT_FALSE(ring.hasFrameOfSize(6));
  EXPECT_TRUE(ring.getData(out.data(), 5));
  EXPECT_THAT(std::vector<uint8_t>(out.begin(), out.begin() + 5), ElementsAre(16, 17, 18, 19, 20));
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(RingBufferTest, GetFrameDoesNotCheckStoredButNeverLeavesTheArray) {
  TLKRingBuffer ring(logger, 16);
  std::vector<uint8_t> out(32);
  ring.putData(bytesFrom(1, 4).data(), 4);
  // Callers test first; without that the read index simply moves on.
  EXPECT_TRUE(ring.getFrame(out.data(), 8));
  EXPECT_EQ(ring.pStart(), 8);
  // No amount the ring could ever hold.
  EXPECT_FALSE(ring.getFrame(out.data(), 16));
  EXPECT_FALSE(ring.getFrame(out.data(), 32));
  EXPECT_EQ(ring.pStart(), 8);
}

TEST_F(RingBufferTest, ResetDiscardsEverything) {
  TLKRingBuffer ring(logger, 16);
  ring.putData(bytesFrom(0, 9).data(), 9);
  ring.resetBuffer();
  EXPECT_EQ(ring.availableDataSize(), 0);
  EXPECT_EQ(ring.pStart(), ring.pStop());
}

// Mixed writes and reads of random sizes deliver the same byte stream as a plain queue.
TEST_F(RingBufferTest, StreamMatchesAQueueAcrossManyWraps) {
  TLKRingBuffer ring(logger, 97);
  std::deque<uint8_t> model;
  SeededRandom random(11);
  uint8_t next = 0;
  for (int step = 0; step < 5000; ++step) {
    const auto size = int32_t(random.below(40));
    if (random.oneIn(2)) {
      std::vector<uint8_t> data(static_cast<size_t>(size));
      for (auto& b : data) b = next++;
      const bool fits = size < 97 - int32_t(model.size());
      ASSERT_EQ(ring.putData(data.data(), size), fits);
      if (fits) model.insert(model.end(), data.begin(), data.end());
    } else {
      std::vector<uint8_t> out(static_cast<size_t>(size));
      const bool enough = int32_t(model.size()) >= size;
      ASSERT_EQ(ring.getData(out.data(), size), enough);
      if (!enough) continue;
      ASSERT_TRUE(std::equal(out.begin(), out.end(), model.begin())) << "step " << step;
      model.erase(model.begin(), model.begin() + size);
    }
    ASSERT_EQ(ring.availableDataSize(), int32_t(model.size()));
  }
}

}  // namespace
}  // namespace tlk
