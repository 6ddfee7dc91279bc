#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "Audio/TLKRingBuffer.h"
#include "Transport/TLKLog.h"

namespace tlk {
namespace {

// An exactly periodic tone: `period` samples, rounded to integers.
std::vector<int16_t> tone(size_t samples, int32_t period, double amplitude) {
  std::vector<int16_t> out(samples);
  for (size_t i = 0; i < samples; ++i) {
    out[i] = int16_t(
        std::lround(amplitude * std::sin(2 * std::numbers::pi * double(i % size_t(period)) / period)));
  }
  return out;
}

int32_t bytesOf(const std::vector<int16_t>& samples) {
  return int32_t(samples.size() * 2);
}

class FindPitchTest : public ::testing::Test {
 protected:
  // A ring at `rate` whose newest audio is `samples`, the last `frameBytes` of them put as a frame.
  TLKRingBuffer& ringWith(int32_t rate, const std::vector<int16_t>& samples, int32_t frameBytes,
                          int32_t capacity = 65536) {
    ring_ = std::make_unique<TLKRingBuffer>(logger, capacity);
    ring_->setSampleRate(rate);
    const auto* bytes = reinterpret_cast<const uint8_t*>(samples.data());
    const int32_t total = bytesOf(samples);
    ring_->putData(bytes, total - frameBytes);
    ring_->putFrame(bytes + (total - frameBytes), frameBytes);
    return *ring_;
  }

  TLKLogger logger;
  std::unique_ptr<TLKRingBuffer> ring_;
};

TEST_F(FindPitchTest, SilenceGetsTheQuietCutOfATenthOfTheWindow) {
  const struct {
    int32_t rate, frameBytes, cut;
  } cases[] = {
      {16000, 640, 32},   // N = 320
      {48000, 1920, 96},  // N = 960
      {48000, 960, 96},   // 10 ms frames: N = F = 960
      {8000, 160, 16},    // 10 ms at 8 kHz: N = F = 160
  };
  for (const auto& c : cases) {
    auto& ring = ringWith(c.rate, std::vector<int16_t>(size_t(c.rate / 25), 0), c.frameBytes);
    EXPECT_EQ(ring.findPitch(0), c.cut) << c.rate << "/" << c.frameBytes;
    const int32_t before = ring.availableDataSize();
    EXPECT_EQ(ring.tryFastPlay(0), c.cut);
    EXPECT_EQ(ring.availableDataSize(), before - c.cut);
  }
}

TEST_F(FindPitchTest, ToneIsCutByOnePeriod) {
  const struct {
    int32_t rate, frameBytes, period;
  } cases[] = {
      {16000, 640, 100},   // 160 Hz; lags 16..159 samples
      {16000, 640, 40},    // 400 Hz
      {48000, 1920, 240},  // 200 Hz at 48 kHz, 20 ms frames
      {48000, 960, 96},    // 500 Hz, 10 ms frames
      {8000, 320, 50},     // 160 Hz at 8 kHz
  };
  for (const auto& c : cases) {
    auto& ring = ringWith(c.rate, tone(size_t(c.rate / 25), c.period, 8000), c.frameBytes);
    for (int32_t level : {0, 6}) {
      EXPECT_EQ(ring.findPitch(level), 2 * c.period)
          << c.rate << " Hz, period " << c.period << ", level " << level;
    }
    const int32_t stop = ring.pStop();
    EXPECT_EQ(ring.tryFastPlay(3), 2 * c.period);
    EXPECT_EQ(ring.pStop(), stop - 2 * c.period);
  }
}

TEST_F(FindPitchTest, FastLevelDecidesWhetherFaintAudioCountsAsQuiet) {
  const struct {
    int32_t level;
    int32_t cut;
  } cases[] = {
      {0, 32},
      {-4, 32},  // thresholds 2a/12: quiet
      {6, 200},
      {9, 200},  // 2a/6: loud enough to search a period
  };
  auto& ring = ringWith(16000, tone(640, 100, 40), 640);
  for (const auto& c : cases) EXPECT_EQ(ring.findPitch(c.level), c.cut) << c.level;
}

TEST_F(FindPitchTest, NothingIsCutBeforeTwentyMillisecondsAreBehindTheWriteIndex) {
  TLKRingBuffer ring(logger, 4096);
  ring.setSampleRate(16000);  // 640 bytes per 20 ms
  std::vector<uint8_t> scratch(4096);
  ring.putData(scratch.data(), 3000);
  ring.getData(scratch.data(), 2000);
  const auto t = tone(750, 100, 8000);
  ring.putFrame(t.data(), 1500);  // wraps: write index 404, 2500 bytes stored
  ASSERT_LT(ring.pStop(), ring.bytes20ms());
  EXPECT_EQ(ring.tryFastPlay(6), 0);
  EXPECT_EQ(ring.pStop(), 404);
  EXPECT_EQ(ring.availableDataSize(), 2500);
}

TEST_F(FindPitchTest, WindowsWithoutRoomForAnalysisCutNothing) {
  const struct {
    const char* name;
    int32_t rate;
    std::vector<int16_t> samples;
    int32_t frameBytes;
  } cases[] = {
      // No frame put yet: an empty window (the mean would divide by zero).
      {"no frame", 16000, tone(640, 100, 8000), 0},
      // A window of 4 samples: a zero lag.
      {"tiny loud frame", 16000, tone(640, 100, 8000), 8},
      {"tiny quiet frame", 16000, std::vector<int16_t>(640, 0), 8},
      // Above 48 kHz the window would not fit the stack area.
      {"96 kHz", 96000, tone(3840, 200, 8000), 7680},
  };
  for (const auto& c : cases) {
    auto& ring = ringWith(c.rate, c.samples, c.frameBytes);
    EXPECT_EQ(ring.findPitch(6), 0) << c.name;
    EXPECT_EQ(ring.tryFastPlay(6), 0) << c.name;
  }
}

// An odd window length (22050 Hz: N = 441) has a lag of N / 2 samples; its score needs a table entry.
TEST_F(FindPitchTest, LongestLagOfAnOddWindowIsFound) {
  auto& ring = ringWith(22050, tone(441, 220, 8000), 882);
  EXPECT_EQ(ring.findPitch(0), 440);
}

// With a tenth of the window odd (N = 330: lags 33, 35, ... bytes), the comparison of a lag of 201
// bytes would read one sample past the window; here the window ends at the last byte of the array.
TEST_F(FindPitchTest, OddLagsStayInsideAWindowEndingAtTheArrayEnd) {
  const int32_t capacity = 2000;
  TLKRingBuffer ring(logger, capacity);
  ring.setSampleRate(16500);  // 660 bytes per 20 ms
  std::vector<uint8_t> scratch(capacity);
  const int32_t lead = capacity - 1 - 660;
  ring.putData(scratch.data(), lead);
  ring.getData(scratch.data(), lead);
  const auto t = tone(330, 100, 8000);
  ring.putData(t.data(), 330);
  ring.putFrame(reinterpret_cast<const uint8_t*>(t.data()) + 330, 330);  // N = F = 330
  ASSERT_EQ(ring.pStop(), capacity - 1);
  EXPECT_EQ(ring.findPitch(0), 200);
}

// A tenth of an odd-sized window would cut half a sample and shift every later read by a byte.
TEST_F(FindPitchTest, QuietCutKeepsSamplesAligned) {
  std::vector<int16_t> samples(330);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(i % 3);  // quiet ramp
  auto& ring = ringWith(16500, samples, 330);  // N = F = 330 bytes as samples: tenth 33
  ASSERT_EQ(ring.tryFastPlay(0), 32);
  std::vector<int16_t> rest(size_t(ring.availableDataSize() / 2));
  ASSERT_EQ(ring.availableDataSize() % 2, 0);
  ASSERT_TRUE(ring.getData(rest.data(), ring.availableDataSize()));
  EXPECT_TRUE(std::equal(rest.begin(), rest.end(), samples.begin()));
}

// A cut reaching past what is still stored would move the write index behind the read index.
TEST_F(FindPitchTest, CutNeverRemovesMoreThanIsStored) {
  auto& ring = ringWith(16000, tone(640, 100, 8000), 640);
  std::vector<uint8_t> scratch(1280);
  ring.getData(scratch.data(), 1200);  // 80 bytes left, the window is still behind the write index
  ASSERT_EQ(ring.findPitch(0), 200);
  const int32_t stop = ring.pStop();
  EXPECT_EQ(ring.tryFastPlay(0), 0);
  EXPECT_EQ(ring.pStop(), stop);
  EXPECT_EQ(ring.availableDataSize(), 80);
}

}  // namespace
}  // namespace tlk
