#include "Audio/TLKAudioFilterAEC3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Aec/EchoScenario.h"
#include "Aec/WebrtcAec.h"
#include "Support/AudioSignals.h"
#include "Support/LogCapture.h"
#include "Transport/TLKLog.h"

namespace tlk {
namespace {

constexpr size_t kChunk = size_t(kFilterChunkSamples);
const std::string kOutOfData = "refernce ring buffer out of data";

// A filter beside a second canceller fed what the filter should feed its own: equal output shows that
// exactly the expected chunks went through the canceller, in order and in place. The far end shapes
// the output only once the canceller has heard a few hundred ms of it.
struct FilterRig {
  TLKLogger logger;
  test::LogCapture log{logger};
  TLKAudioFilterAEC3 filter{logger};
  std::unique_ptr<WebrtcAecState, decltype(&webrtc_aec_state_destroy)> mirror{webrtc_aec_state_init(48000, 1),
                                                                              &webrtc_aec_state_destroy};

  void put(std::span<const int16_t> farEnd) {
    filter.putReferenceAudio(farEnd.data(), int32_t(farEnd.size() * 2));
  }

  std::vector<int16_t> filtered(std::span<const int16_t> microphone) {
    std::vector<int16_t> block(microphone.begin(), microphone.end());
    filter.filterAudio(block.data(), int32_t(block.size() * 2));
    return block;
  }

  std::vector<int16_t> mirrored(std::span<const int16_t> microphone, std::span<const int16_t> farEnd) {
    std::vector<int16_t> out(microphone.size());
    for (size_t i = 0; i + kChunk <= microphone.size(); i += kChunk) {
      webrtc_aec_cancel(mirror.get(), &microphone[i], &farEnd[i], &out[i]);
    }
    return out;
  }

  size_t outOfDataLines() const { return log.countStarting(TLKLogLevelInfo, kOutOfData); }
};

std::vector<int16_t> farTalk(size_t chunks) {
  return test::speechLike(48000, int32_t(chunks * kChunk));
}

// What the microphone hears: the far end a little weaker and later, over some room noise.
std::vector<int16_t> microphoneFor(std::span<const int16_t> farEnd) {
  auto mic = test::noise(int32_t(farEnd.size()), 300, 7);
  for (size_t i = 100; i < mic.size(); ++i) mic[i] = int16_t(mic[i] + farEnd[i - 100] / 2);
  return mic;
}

TEST(TLKAudioFilterAEC3Test, ProcessesWholeChunksAndLeavesOtherBlocksAlone) {
  struct Case {
    int32_t bytes;
    size_t chunks;
    const char* warning;
  };
  const Case cases[] = {
      {400, 0, nullptr},
      {1440, 0, "filter AEC3 不能处理的size：1440"},
      {960, 1, nullptr},
      {1920, 2, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bytes << " bytes");
    FilterRig rig;
    EXPECT_EQ(rig.filter.filterType(), 4);
    const auto farEnd = farTalk(2);
    const auto mic = microphoneFor(farEnd);
    rig.put(farEnd);

    const auto block = std::span(mic).first(size_t(c.bytes) / 2);
    const auto out = rig.filtered(block);
    if (c.chunks == 0) {
      EXPECT_TRUE(std::ranges::equal(out, block));
    } else {
      EXPECT_EQ(out, rig.mirrored(block, farEnd));
    }
    EXPECT_EQ(rig.log.texts(TLKLogLevelWarning),
              c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{});
    EXPECT_EQ(rig.outOfDataLines(), 0u);

    // Each processed chunk used up 10 ms of far end; what is left serves the next block.
    rig.filtered(farTalk(2));
    EXPECT_EQ(rig.outOfDataLines(), c.chunks);
  }
}

TEST(TLKAudioFilterAEC3Test, WithoutPlaybackCancelsAgainstSilence) {
  FilterRig rig;
  const auto mic = test::speechLike(48000, 2 * kChunk);
  EXPECT_EQ(rig.filtered(mic), rig.mirrored(mic, std::vector<int16_t>(mic.size(), 0)));
  EXPECT_EQ(rig.outOfDataLines(), 2u);
}

TEST(TLKAudioFilterAEC3Test, ResetDropsStaleFarEndAndLaterPlaybackIsUsed) {
  FilterRig rig;
  const auto stale = farTalk(2);
  rig.put(stale);
  rig.filter.resetReferenceBuffer();
  const auto mic = microphoneFor(stale);
  const auto first = std::span(mic).first(kChunk);
  EXPECT_EQ(rig.filtered(first), rig.mirrored(first, std::vector<int16_t>(kChunk, 0)));
  EXPECT_EQ(rig.outOfDataLines(), 1u);

  const auto fresh = std::span(stale).last(kChunk);
  rig.put(fresh);
  const auto second = std::span(mic).last(kChunk);
  EXPECT_EQ(rig.filtered(second), rig.mirrored(second, fresh));
  EXPECT_EQ(rig.outOfDataLines(), 1u);
}

TEST(TLKAudioFilterAEC3Test, FullRingDropsTheNewestPlayback) {
  FilterRig rig;
  // 34 chunks fill the 32768-byte ring; the 35th does not fit.
  const size_t stored = 34;
  const auto farEnd = farTalk(stored + 1);
  for (size_t i = 0; i <= stored; ++i) rig.put(std::span(farEnd).subspan(i * kChunk, kChunk));

  auto expectedFar = farEnd;
  std::fill(expectedFar.begin() + ptrdiff_t(stored * kChunk), expectedFar.end(), 0);
  const auto mic = microphoneFor(farEnd);
  EXPECT_EQ(rig.filtered(mic), rig.mirrored(mic, expectedFar));
  EXPECT_EQ(rig.outOfDataLines(), 1u);
}

// The engine's order every 10 ms: the playback block is handed over, then the microphone block is
// filtered in place.
class TLKAudioFilterAEC3EchoTest : public testing::TestWithParam<test::EchoPath> {};

TEST_P(TLKAudioFilterAEC3EchoTest, RemovesSpeechEchoAndKeepsTheNearEnd) {
  FilterRig rig;
  test::expectEchoCancelled(test::runEchoScenario(
      48000, GetParam(), [&](const int16_t* microphone, const int16_t* farEnd, int16_t* out) {
        rig.filter.putReferenceAudio(farEnd, kFilterChunkBytes);
        std::copy_n(microphone, kChunk, out);
        rig.filter.filterAudio(out, kFilterChunkBytes);
      }));
  EXPECT_EQ(rig.outOfDataLines(), 0u);
}

INSTANTIATE_TEST_SUITE_P(EchoPaths, TLKAudioFilterAEC3EchoTest,
                         testing::Values(test::EchoPath{.delayMs = 40, .gainDb = -6},
                                         test::EchoPath{.delayMs = 120, .gainDb = -12}));

}  // namespace
}  // namespace tlk
