#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "Audio/TLKAudioFilterRnnoise.h"
#include "Support/AudioSignals.h"
#include "Transport/TLKLog.h"

namespace tlk {
namespace {

constexpr double kChunkSeconds = 0.010;

// Noisy speech to denoise; speech-like tones when espeak-ng cannot render speech.
std::vector<int16_t> noisyVoice() {
  auto voice = test::speech(0);
  if (voice.empty()) voice = test::speechLike(48000, 48000 * 3);
  const auto noise = test::noise(int32_t(voice.size()), 1000, 1);
  for (size_t i = 0; i < voice.size(); ++i)
    voice[i] = int16_t(std::clamp(voice[i] + noise[i], -32768, 32767));
  voice.resize(voice.size() / kFilterChunkSamples * kFilterChunkSamples);
  return voice;
}

// One 10 ms chunk through the RNNoise capture filter at level 3, as the send path runs it: the time
// column is the cost of a chunk, `share_of_realtime` that cost over the 10 ms the chunk lasts.
void BM_RnnoiseFilterPerChunk(benchmark::State& state) {
  TLKLogger logger;
  TLKAudioFilterRnnoise filter(logger);
  const auto input = noisyVoice();
  std::vector<int16_t> chunk(kFilterChunkSamples);
  size_t at = 0;
  for (auto _ : state) {
    std::copy_n(input.begin() + std::ptrdiff_t(at), kFilterChunkSamples, chunk.begin());
    filter.filterAudio(chunk.data(), kFilterChunkBytes);
    benchmark::DoNotOptimize(chunk.data());
    at = (at + kFilterChunkSamples) % input.size();
  }
  state.counters["share_of_realtime"] = benchmark::Counter(
      double(state.iterations()) * kChunkSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RnnoiseFilterPerChunk)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tlk
