#include "Audio/TLKAudioFilterRnnoise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Audio/RNNoise/TLKRnnoise.h"
#include "Support/AudioSignals.h"
#include "Support/LogCapture.h"
#include "Transport/TLKLog.h"

namespace tlk {
namespace {

constexpr int32_t kChunk = kFilterChunkSamples;
// RNNoise hands each chunk out one chunk later (its analysis window overlaps the next chunk); the
// layer test below shows the delay is exact.
constexpr int32_t kDelay = kChunk;
// Chunks at the start left out of measurements while the network settles.
constexpr size_t kSettleChunks = 50;

// Spoken sentences with 0.6 s of silence around each one, and white noise over all of it.
struct NoisySpeech {
  std::vector<int16_t> clean;
  std::vector<int16_t> noisy;
};

NoisySpeech noisySpeech(double noiseRms, int sentences = test::kSpeechSentences) {
  NoisySpeech scene;
  const std::vector<int16_t> pause(48000 * 6 / 10, 0);
  scene.clean = pause;
  for (int s = 0; s < sentences; ++s) {
    const auto sentence = test::speech(s);
    if (sentence.empty()) return {};
    scene.clean.insert(scene.clean.end(), sentence.begin(), sentence.end());
    scene.clean.insert(scene.clean.end(), pause.begin(), pause.end());
  }
  scene.clean.resize(scene.clean.size() / kChunk * kChunk);
  const auto noise = test::noise(int32_t(scene.clean.size()), noiseRms, 7);
  scene.noisy.resize(scene.clean.size());
  for (size_t i = 0; i < scene.clean.size(); ++i)
    scene.noisy[i] = int16_t(std::clamp(scene.clean[i] + noise[i], -32768, 32767));
  return scene;
}

// Runs the signal through the filter in blocks; the voice probability after each block.
std::vector<float> run(TLKAudioFilterRnnoise& filter, std::vector<int16_t>& samples,
                       int32_t blockSamples = kChunk) {
  std::vector<float> vads;
  for (size_t at = 0; at + blockSamples <= samples.size(); at += size_t(blockSamples)) {
    filter.filterAudio(samples.data() + at, blockSamples * 2);
    vads.push_back(*filter.getVadRatio());
  }
  return vads;
}

std::vector<int16_t> filtered(std::vector<int16_t> samples, int32_t level = 3) {
  TLKLogger logger;
  TLKAudioFilterRnnoise filter(logger);
  filter.setDenoiseLevel(level);
  run(filter, samples);
  return samples;
}

// The chunks of a scene where the clean signal is silent (only noise) and where it is clearly speech.
struct Segments {
  std::vector<size_t> pauses, speech;
};

Segments segmentsOf(const std::vector<int16_t>& clean) {
  Segments segments;
  for (size_t c = kSettleChunks; c + 2 < clean.size() / kChunk; ++c) {
    const auto chunk = std::span<const int16_t>(clean).subspan(c * kChunk, kChunk);
    if (std::all_of(chunk.begin(), chunk.end(), [](int16_t v) { return v == 0; })) {
      segments.pauses.push_back(c);
    } else if (test::levelDb(chunk) > -35) {
      segments.speech.push_back(c);
    }
  }
  return segments;
}

// The listed chunks of `signal` (shifted by `lag` samples) joined into one stretch.
std::vector<int16_t> gather(const std::vector<int16_t>& signal, const std::vector<size_t>& chunks,
                            int32_t lag = 0) {
  std::vector<int16_t> out;
  for (size_t c : chunks) {
    const auto begin = signal.begin() + std::ptrdiff_t(c * kChunk + size_t(lag));
    out.insert(out.end(), begin, begin + kChunk);
  }
  return out;
}

double meanOf(const std::vector<float>& values, const std::vector<size_t>& at) {
  double sum = 0;
  for (size_t i : at) sum += values[i];
  return sum / double(at.size());
}

// Measured (noise RMS 300 / 1000, speech at about -19 dBFS): the noise floor in the pauses drops by
// 15.6 / 21.6 dB; speech chunks change level by -0.01 / -0.11 dB and correlate with the clean speech
// at 0.994 / 0.988 (the noisy input: 0.997 / 0.963).
TEST(TLKAudioFilterRnnoiseTest, LowersTheNoiseFloorAndKeepsTheSpeech) {
  for (double noiseRms : {300.0, 1000.0}) {
    SCOPED_TRACE(noiseRms);
    const auto scene = noisySpeech(noiseRms);
    ASSERT_FALSE(scene.clean.empty()) << "espeak-ng could not render speech";
    const auto out = filtered(scene.noisy);
    const auto segments = segmentsOf(scene.clean);
    ASSERT_GT(segments.pauses.size(), 300u);
    ASSERT_GT(segments.speech.size(), 1000u);

    const double floorDrop = test::levelDb(gather(scene.noisy, segments.pauses)) -
                             test::levelDb(gather(out, segments.pauses, kDelay));
    EXPECT_GE(floorDrop, 8.0);

    const auto cleanSpeech = gather(scene.clean, segments.speech);
    const auto outSpeech = gather(out, segments.speech, kDelay);
    EXPECT_NEAR(test::levelDb(outSpeech), test::levelDb(cleanSpeech), 1.0);
    EXPECT_GE(test::bestAlignment(cleanSpeech, outSpeech, 0).correlation, 0.98);
  }
}

TEST(TLKAudioFilterRnnoiseTest, VoiceProbabilityIsHighOnSpeechAndLowOnNoise) {
  const auto scene = noisySpeech(1000);
  ASSERT_FALSE(scene.clean.empty()) << "espeak-ng could not render speech";
  TLKLogger logger;
  TLKAudioFilterRnnoise filter(logger);
  auto samples = scene.noisy;
  const auto vads = run(filter, samples);
  const auto segments = segmentsOf(scene.clean);
  // Measured: 0.85 on speech, 0.08 on noise alone.
  EXPECT_GT(meanOf(vads, segments.speech), 0.7);
  EXPECT_LT(meanOf(vads, segments.pauses), 0.2);
  for (float vad : vads) {
    EXPECT_GE(vad, 0.0f);
    EXPECT_LE(vad, 1.0f);
  }
}

TEST(TLKAudioFilterRnnoiseTest, DenoiseLevelsLimitTheSuppression) {
  const auto scene = noisySpeech(1000, 2);
  ASSERT_FALSE(scene.clean.empty()) << "espeak-ng could not render speech";
  const auto segments = segmentsOf(scene.clean);
  const double inputFloor = test::levelDb(gather(scene.noisy, segments.pauses));
  const double cleanSpeechDb = test::levelDb(gather(scene.clean, segments.speech));

  TLKLogger logger;
  TLKAudioFilterRnnoise initial(logger);
  EXPECT_EQ(initial.denoiseLevel(), 3);

  std::vector<double> floors;
  for (int32_t level = 0; level <= 3; ++level) {
    SCOPED_TRACE(level);
    TLKAudioFilterRnnoise filter(logger);
    filter.setDenoiseLevel(level);
    EXPECT_EQ(filter.denoiseLevel(), level);
    auto out = scene.noisy;
    const auto vads = run(filter, out);
    if (level == 0) {
      EXPECT_EQ(out, scene.noisy);
      EXPECT_TRUE(std::all_of(vads.begin(), vads.end(), [](float v) { return v == 1.0f; }));
    }
    const int32_t lag = level == 0 ? 0 : kDelay;
    floors.push_back(test::levelDb(gather(out, segments.pauses, lag)));
    // Level n keeps a 10^-n share of the input: at most 20·n dB of suppression.
    EXPECT_GE(floors.back(), inputFloor - 20.0 * level - 0.5);
    // The share kept is the input the denoised chunk came from: speech keeps its level (measured
    // -0.09 dB at level 1; mixed with the input 10 ms off, it lost 0.9 dB to comb filtering).
    if (level > 0) {
      EXPECT_NEAR(test::levelDb(gather(out, segments.speech, lag)), cleanSpeechDb, 0.4);
    }
  }
  EXPECT_LT(floors[1], floors[0] - 8.0);
  EXPECT_LT(floors[2], floors[1]);
  EXPECT_LT(floors[3], floors[2]);
}

TEST(TLKAudioFilterRnnoiseTest, LevelChangesTakeEffectAndInvalidLevelsAreIgnored) {
  const auto scene = noisySpeech(1000, 1);
  ASSERT_FALSE(scene.clean.empty()) << "espeak-ng could not render speech";
  const auto atLevel1 = filtered(scene.noisy, 1);

  TLKLogger logger;
  TLKAudioFilterRnnoise filter(logger);
  filter.setDenoiseLevel(1);
  for (int32_t invalid : {-1, 4, 100, INT_MIN, INT_MAX}) filter.setDenoiseLevel(invalid);
  EXPECT_EQ(filter.denoiseLevel(), 1);
  auto out = scene.noisy;
  run(filter, out);
  EXPECT_EQ(out, atLevel1);

  // Switched off while running: untouched and reported as voice; switched on again: denoising.
  filter.setDenoiseLevel(0);
  auto off = scene.noisy;
  const auto offVads = run(filter, off);
  EXPECT_EQ(off, scene.noisy);
  EXPECT_EQ(offVads.back(), 1.0f);
  filter.setDenoiseLevel(3);
  auto on = scene.noisy;
  run(filter, on);
  EXPECT_NE(on, scene.noisy);
  EXPECT_LT(*filter.getVadRatio(), 1.0f);
}

TEST(TLKAudioFilterRnnoiseTest, TwentyMillisecondBlockIsTwoChunksReportingTheSecond) {
  const auto scene = noisySpeech(1000, 1);
  ASSERT_FALSE(scene.clean.empty()) << "espeak-ng could not render speech";
  const size_t samples = scene.noisy.size() / (2 * kChunk) * (2 * kChunk);
  std::vector<int16_t> input(scene.noisy.begin(), scene.noisy.begin() + std::ptrdiff_t(samples));

  TLKLogger logger;
  test::LogCapture log(logger);
  TLKAudioFilterRnnoise byChunk(logger), byBlock(logger);
  auto chunked = input, blocked = input;
  const auto chunkVads = run(byChunk, chunked);
  const auto blockVads = run(byBlock, blocked, 2 * kChunk);

  EXPECT_EQ(blocked, chunked);
  ASSERT_EQ(blockVads.size() * 2, chunkVads.size());
  size_t firstDiffers = 0;
  for (size_t b = 0; b < blockVads.size(); ++b) {
    EXPECT_EQ(blockVads[b], chunkVads[2 * b + 1]) << b;
    firstDiffers += chunkVads[2 * b] != chunkVads[2 * b + 1];
  }
  EXPECT_GT(firstDiffers, blockVads.size() / 2);
  EXPECT_TRUE(log.lines().empty());
}

TEST(TLKAudioFilterRnnoiseTest, RefusedBlocksStayUntouchedAndDoNotAdvanceTheState) {
  const auto scene = noisySpeech(1000, 1);
  ASSERT_FALSE(scene.clean.empty()) << "espeak-ng could not render speech";
  const auto reference = filtered(scene.noisy);

  struct Case {
    int32_t bytes;
    bool logged;
  };
  for (const Case c : {Case{1440, true}, Case{1000, true}, Case{2882, true}, Case{400, false},
                       Case{958, false}, Case{0, false}}) {
    SCOPED_TRACE(c.bytes);
    TLKLogger logger;
    test::LogCapture log(logger);
    TLKAudioFilterRnnoise filter(logger);
    auto out = scene.noisy;
    // The first half in chunks, then the refused block, then the rest.
    const size_t half = out.size() / kChunk / 2 * kChunk;
    std::vector<int16_t> head(out.begin(), out.begin() + std::ptrdiff_t(half));
    std::vector<int16_t> tail(out.begin() + std::ptrdiff_t(half), out.end());
    run(filter, head);
    const float vadBefore = *filter.getVadRatio();

    auto odd = test::noise(c.bytes / 2 + 1, 3000, 11);
    const auto oddBefore = odd;
    filter.filterAudio(odd.data(), c.bytes);
    EXPECT_EQ(odd, oddBefore);
    EXPECT_EQ(*filter.getVadRatio(), vadBefore);
    const auto logs = log.texts(TLKLogLevelInfo);
    if (c.logged) {
      EXPECT_EQ(logs, std::vector<std::string>{tlk::format("filter rnnoise 不能处理的size：%d", c.bytes)});
    } else {
      EXPECT_TRUE(log.lines().empty());
    }

    run(filter, tail);
    head.insert(head.end(), tail.begin(), tail.end());
    EXPECT_EQ(head, reference);
  }
}

// Separate filters share nothing: interleaved on one thread or running on several threads at once,
// each gives exactly what it gives alone.
TEST(TLKAudioFilterRnnoiseTest, InstancesAreIsolated) {
  const auto scene = noisySpeech(1000, 2);
  ASSERT_FALSE(scene.clean.empty()) << "espeak-ng could not render speech";
  const std::vector<std::vector<int16_t>> inputs = {scene.noisy, scene.clean,
                                                    test::noise(int32_t(scene.noisy.size()), 2000, 3)};
  std::vector<std::vector<int16_t>> alone;
  for (const auto& input : inputs) alone.push_back(filtered(input));

  TLKLogger logger;
  std::vector<std::unique_ptr<TLKAudioFilterRnnoise>> filters;
  auto interleaved = inputs;
  for (size_t i = 0; i < inputs.size(); ++i)
    filters.push_back(std::make_unique<TLKAudioFilterRnnoise>(logger));
  for (size_t at = 0; at < scene.noisy.size(); at += kChunk) {
    for (size_t i = 0; i < inputs.size(); ++i)
      filters[i]->filterAudio(interleaved[i].data() + at, kChunk * 2);
  }
  EXPECT_EQ(interleaved, alone);

  auto threaded = inputs;
  std::vector<std::thread> threads;
  for (size_t i = 0; i < inputs.size(); ++i) {
    threads.emplace_back([&threaded, i] { threaded[i] = filtered(threaded[i]); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(threaded, alone);
}

// Loud, clipped speech makes RNNoise return samples beyond the 16-bit range (measured up to 39555):
// they are limited, never wrapped around into a click of the opposite sign.
TEST(TLKAudioFilterRnnoiseTest, OvershootIsLimitedNotWrapped) {
  auto speech = test::speech(0);
  ASSERT_FALSE(speech.empty()) << "espeak-ng could not render speech";
  speech.resize(speech.size() / kChunk * kChunk);
  for (auto& s : speech) s = int16_t(std::clamp(s * 4, -32768, 32767));
  const auto out = filtered(speech);
  int32_t atLimit = 0, flipped = 0;
  for (size_t i = 0; i + size_t(kDelay) < out.size(); ++i) {
    const int16_t o = out[i + size_t(kDelay)];
    atLimit += o == 32767 || o == -32768;
    flipped += std::abs(speech[i]) > 20000 && (o > 0) != (speech[i] > 0) && std::abs(o) > 10000;
  }
  EXPECT_GT(atLimit, 100);
  EXPECT_EQ(flipped, 0);
}

// The RNNoise layer's attenuation parameter: out = den + a·(in − den), with the input frame that the
// denoised frame (one frame late) came from.
TEST(TLKRnnoiseTest, MaxAttenuationBlendsAlignedInputAndDenoised) {
  constexpr size_t kFrames = 300;
  const auto noise = test::noise(int32_t(kFrames) * rnnoise::kFrameSize, 1000, 5);
  const std::vector<float> input(noise.begin(), noise.end());
  struct Run {
    std::vector<float> out;
    std::vector<float> vads;
  };
  const auto runWith = [&](const std::function<void(rnnoise::State*)>& configure) {
    rnnoise::StatePtr st(rnnoise::create());
    EXPECT_NE(st, nullptr);
    EXPECT_EQ(rnnoise::init(st.get()), 0);
    configure(st.get());
    Run r{input, {}};
    for (size_t at = 0; at < r.out.size(); at += rnnoise::kFrameSize)
      r.vads.push_back(rnnoise::process_frame(st.get(), r.out.data() + at, r.out.data() + at));
    return r;
  };
  const auto withA = [&](float a) {
    return runWith(
        [a](rnnoise::State* st) { EXPECT_EQ(rnnoise::set_param(st, rnnoise::kParamMaxAttenuation, a), 0); });
  };
  const Run untouched = withA(1.0f), denoised = withA(0.0f), half = withA(0.5f);

  std::vector<float> delayed(rnnoise::kFrameSize, 0.0f);
  delayed.insert(delayed.end(), input.begin(), input.end() - rnnoise::kFrameSize);
  EXPECT_EQ(untouched.out, delayed);
  const auto settled = [](const std::vector<float>& s) {
    return test::levelDb(std::vector<int16_t>(s.begin() + std::ptrdiff_t(s.size() / 3), s.end()));
  };
  // White noise alone, without speech to contrast it with, measured 5.3 dB quieter.
  EXPECT_LT(settled(denoised.out), settled(input) - 3.0);
  for (size_t i = 0; i < input.size(); ++i)
    ASSERT_NEAR(half.out[i], (denoised.out[i] + delayed[i]) / 2, 0.01f) << i;
  // The parameter shapes only the output, never the analysis.
  EXPECT_EQ(untouched.vads, denoised.vads);
  EXPECT_EQ(half.vads, denoised.vads);

  // Unset or refused, the state denoises fully.
  EXPECT_EQ(runWith([](rnnoise::State*) {}).out, denoised.out);
  const Run refused = runWith([](rnnoise::State* st) {
    for (const auto& [param, value] : {std::pair{0, 0.5f}, {2, 0.5f}, {1, -0.1f}, {1, 1.5f}, {1, NAN}})
      EXPECT_EQ(rnnoise::set_param(st, param, value), -1) << param << " " << value;
  });
  EXPECT_EQ(refused.out, denoised.out);
}

}  // namespace
}  // namespace tlk
