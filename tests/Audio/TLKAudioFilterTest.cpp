/*
 * Tests four in-place filters, Speex noise suppression, Speex echo cancelling, simple gain and the
 * recorder, each handed 16-bit samples and a byte count through filterAudio. Helpers cut a signal
 * into whole blocks and collect what the recorder passes to its delegate. Cases check which block
 * sizes a filter processes, which it passes untouched and whether it logs that refusal, how far
 * denoising lowers the noise floor between words while speech stays aligned, and exact outputs for
 * gain and mixing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "Aec/EchoScenario.h"
#include "Audio/TLKAudioFilterRecorder.h"
#include "Audio/TLKAudioFilterSimpleGain.h"
#include "Audio/TLKAudioFilterSpeexAEC.h"
#include "Audio/TLKAudioFilterSpeexNoise.h"
#include "Support/AudioSignals.h"
#include "Support/LogCapture.h"
#include "Transport/TLKLog.h"

namespace tlk {
namespace {

// At this rate 480 samples are 10 ms and kRate samples are one second, the units the tests below
// count in.
constexpr int32_t kRate = 48000;

// Keeps each delivery as its own vector, reading the bytes as 16-bit samples; data.size() / 2
// drops an odd trailing byte.
class CollectingRecorderDelegate : public TLKAudioFilterRecorderDelegate {
 public:
  void onAudioFilterRecorderData(std::span<const uint8_t> data) override {
    const auto* samples = reinterpret_cast<const int16_t*>(data.data());
    chunks.emplace_back(samples, samples + data.size() / 2);
  }
  std::vector<std::vector<int16_t>> chunks;
};

// Runs `signal` through the filter block by block; returns the output.
std::vector<int16_t> runBlocks(TLKAudioFilter& filter, std::vector<int16_t> signal, int32_t blockSamples) {
  // Only whole blocks go through, so a tail shorter than blockSamples comes back as it went in;
  // for example 4800 samples in 480-sample blocks make ten calls of 960 bytes.
  for (size_t at = 0; at + blockSamples <= signal.size(); at += blockSamples)
    filter.filterAudio(signal.data() + at, blockSamples * 2);
  return signal;
}

// Per filter: one size ignored silently, one refused with a log line at `level`, one processed;
// `level` is read only when `logged` is set.
TEST(TLKAudioFilterTest, BlocksOfUnfitSizePassUntouched) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<TLKAudioFilter>(TLKLogger&)> make;
    int32_t bytes;
    bool processed;
    const char* logged;  // nullptr: nothing logged
    int32_t level;
  };
  auto speexNoise = [](TLKLogger& l) { return std::make_unique<TLKAudioFilterSpeexNoise>(l); };
  auto speexAec = [](TLKLogger& l) { return std::make_unique<TLKAudioFilterSpeexAEC>(l); };
  const Case cases[] = {
      {"speexNoise 400", speexNoise, 400, false, nullptr, 0},
      {"speexNoise 720", speexNoise, 720, false, "filter speexNoise 不能处理的size：720", TLKLogLevelInfo},
      {"speexNoise 1440", speexNoise, 1440, true, nullptr, 0},
      {"speexAEC 480", speexAec, 480, false, nullptr, 0},
      {"speexAEC 1440", speexAec, 1440, false, "filter speexAEC 不能处理的size：1440", TLKLogLevelWarning},
      {"speexAEC 1920", speexAec, 1920, true, nullptr, 0},
  };
  for (const auto& c : cases) {
    TLKLogger logger;
    test::LogCapture log(logger);
    auto filter = c.make(logger);
    // Warm up on noise so that a processing filter has something to change.
    runBlocks(*filter, test::noise(kRate, 3000, 1), 480);
    const auto input = test::noise(c.bytes / 2, 3000, 2);
    auto block = input;
    // Drops warm-up lines so only the call under test is judged.
    log.clear();
    filter->filterAudio(block.data(), c.bytes);
    // Processing is seen only as a changed block, which is why the filter first warms up on noise.
    EXPECT_EQ(block != input, c.processed) << c.name;
    if (c.logged) {
      EXPECT_TRUE(log.has(c.level, c.logged)) << c.name;
    } else {
      // With nothing expected, only refusal lines fail the case; other log output is allowed.
      for (const auto& line : log.lines())
        EXPECT_EQ(line.text.find("不能处理的size"), std::string::npos) << c.name << ": " << line.text;
    }
  }
}

// Noise-only stretches between words: where the clean speech is nearly silent. `lag` is the filter's delay.
double noiseFloorDb(const std::vector<int16_t>& clean, const std::vector<int16_t>& signal, size_t from,
                    int32_t lag) {
  std::vector<int16_t> quiet;
  // Steps in 10 ms windows from `from`; the bound keeps the window shifted by `lag` inside the
  // clean signal's length.
  for (size_t at = from; at + 480 + lag <= clean.size(); at += 480) {
    if (test::levelDb({clean.data() + at, 480}) < -60)
      quiet.insert(quiet.end(), &signal[at + lag], &signal[at + lag] + 480);
  }
  return test::levelDb(quiet);
}

TEST(TLKAudioFilterTest, SpeexNoiseLowersTheNoiseFloorUnderSpeech) {
  const auto clean = test::speech(0);
  ASSERT_FALSE(clean.empty()) << "espeak-ng did not render";
  const auto background = test::noise(int32_t(clean.size()), 300, 7);
  std::vector<int16_t> noisy(clean.size());
  for (size_t i = 0; i < clean.size(); ++i) noisy[i] = int16_t(clean[i] + background[i]);

  struct Case {
    int32_t level;
    double minReductionDb;
  };
  // The required drop grows with the level: 6, 10 and 12 dB.
  for (const Case& c : {Case{1, 6}, Case{2, 10}, Case{3, 12}}) {
    TLKLogger logger;
    TLKAudioFilterSpeexNoise filter(logger);
    filter.setDenoiseLevel(c.level);
    const auto out = runBlocks(filter, noisy, 480);
    const size_t settled = kRate;  // the noise estimate needs about a second
    const std::span tail(clean.begin() + settled, clean.end());
    const auto alignment = test::bestAlignment(tail, std::span(out).subspan(settled), 480);
    EXPECT_GT(alignment.correlation, 0.9) << "level " << c.level;
    // Noisy pauses are read unshifted and output pauses at the measured lag, so a positive result
    // is how much quieter the output's pauses are.
    const double reduction =
        noiseFloorDb(clean, noisy, settled, 0) - noiseFloorDb(clean, out, settled, alignment.lag);
    EXPECT_GT(reduction, c.minReductionDb) << "level " << c.level;
    std::printf("speex noise level %d: noise floor -%.1f dB, speech correlation %.3f\n", c.level, reduction,
                alignment.correlation);
  }
}

TEST(TLKAudioFilterTest, SpeexNoiseLevels) {
  TLKLogger logger;
  TLKAudioFilterSpeexNoise filter(logger);
  EXPECT_EQ(filter.denoiseLevel(), 2);
  // Out-of-range levels leave the default 2 in place; level 0 then returns the input sample for
  // sample.
  for (int32_t ignored : {-1, 4, 100}) {
    filter.setDenoiseLevel(ignored);
    EXPECT_EQ(filter.denoiseLevel(), 2);
  }
  filter.setDenoiseLevel(0);
  const auto input = test::noise(4800, 2000, 3);
  EXPECT_EQ(runBlocks(filter, input, 480), input);
}

// A 1440-byte block is three 5 ms chunks, exactly as if they came one by one.
TEST(TLKAudioFilterTest, SpeexNoiseCutsBlocksIntoChunks) {
  TLKLogger logger;
  TLKAudioFilterSpeexNoise whole(logger), chunked(logger);
  const auto input = test::noise(720 * 40, 2000, 4);
  // 720-sample blocks against 240-sample blocks: equal output shows each block is cut in order
  // with state carried from chunk to chunk.
  EXPECT_EQ(runBlocks(whole, input, 720), runBlocks(chunked, input, 240));
}

// Its filter spans 40 ms: the echo comes back 20 ms late.
TEST(TLKAudioFilterTest, SpeexEchoCancellerRemovesEcho) {
  TLKLogger logger;
  TLKAudioFilterSpeexAEC filter(logger);
  const auto figures = test::runEchoScenario(
      kRate, {20, -8}, [&](const int16_t* microphone, const int16_t* farEnd, int16_t* out) {
        filter.putReferenceAudio(farEnd, kFilterChunkBytes);
        std::copy(microphone, microphone + kFilterChunkSamples, out);
        filter.filterAudio(out, kFilterChunkBytes);
      });
  // Its noise suppressor at -50 dB colours the near end more than the stronger canceller does, so the
  // near-end bar is lower than the shared one.
  ASSERT_TRUE(figures);
  EXPECT_GT(figures->echoReductionDb, 15);
  EXPECT_LT(figures->nearLossDb, 1);
  EXPECT_GT(figures->nearSnrDb, 8);
  EXPECT_GT(figures->doubleTalkSnrDb, 3);
}

TEST(TLKAudioFilterTest, SimpleGain) {
  struct Case {
    int32_t gain;
    std::vector<int16_t> in, out;
  };
  // At -1 each sample loses a quarter rounded toward zero: -7 - (-1) = -6, 3 - 0 = 3, 32767 - 8191
  // = 24576.
  const Case cases[] = {
      {0, {100, -7, 32767}, {100, -7, 32767}},
      {1, {100, -7}, {100, -7}},
      {-1, {100, -7, 3, -32768, 32767}, {75, -6, 3, -24576, 24576}},
  };
  for (const auto& c : cases) {
    TLKAudioFilterSimpleGain filter;
    filter.setGain(c.gain);
    auto samples = c.in;
    filter.filterAudio(samples.data(), int32_t(samples.size() * 2));
    EXPECT_EQ(samples, c.out) << "gain " << c.gain;
    samples = c.in;
    // With the third argument set, every gain leaves the samples untouched.
    filter.filterAudio(samples.data(), int32_t(samples.size() * 2), true);
    EXPECT_EQ(samples, c.in) << "music, gain " << c.gain;
  }
}

TEST(TLKAudioFilterTest, RecorderMixesCaptureAndPlaybackWithoutChangingTheFrame) {
  struct Case {
    int16_t capture, playback, mixed;
  };
  // Sums are clamped symmetrically: 30000 + 10000 gives 32767, and both -40000 and -32768 + 0 give
  // -32767.
  const Case cases[] = {
      {30000, 10000, 32767}, {-30000, -10000, -32767}, {100, -300, -200}, {-32768, 0, -32767}};
  TLKLogger logger;
  test::LogCapture log(logger);
  TLKAudioFilterRecorder recorder(logger);
  auto delegate = std::make_shared<CollectingRecorderDelegate>();
  recorder.setDelegate(delegate);
  std::vector<int16_t> capture, playback;
  for (const auto& c : cases) {
    capture.insert(capture.end(), 480, c.capture);
    playback.insert(playback.end(), 480, c.playback);
  }
  // One call stores all four stretches; the single 1920-sample filter call then yields four
  // 480-sample chunks, one per case.
  recorder.putPlaybackAudio(playback.data(), int32_t(playback.size() * 2));
  auto frame = capture;
  recorder.filterAudio(frame.data(), int32_t(frame.size() * 2));
  EXPECT_EQ(frame, capture);
  ASSERT_EQ(delegate->chunks.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(delegate->chunks[i], std::vector<int16_t>(480, cases[i].mixed)) << i;
  EXPECT_FALSE(log.has(TLKLogLevelInfo, "audioAppBuffer ring buffer out of data"));

  // Nothing played yet: the capture alone, after a note.
  recorder.filterAudio(frame.data(), 960);
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "audioAppBuffer ring buffer out of data"));
  EXPECT_EQ(delegate->chunks.back(), std::vector<int16_t>(480, 30000));

  // 1440 bytes are refused with a warning and deliver nothing, so only the 960-byte call added a
  // chunk.
  recorder.filterAudio(frame.data(), 1440);
  EXPECT_TRUE(log.has(TLKLogLevelWarning, "filter Recorder 不能处理的size：1440"));
  EXPECT_EQ(delegate->chunks.size(), std::size(cases) + 1);
}

}  // namespace
}  // namespace tlk
