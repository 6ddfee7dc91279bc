#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "Audio/TLKAudioFilterAEC3.h"
#include "Support/AudioSignals.h"
#include "Transport/TLKLog.h"

namespace tlk {
namespace {

constexpr int32_t kRate = 48000;
constexpr size_t kBlocks = 200;  // 2 s of audio, played round and round
constexpr size_t kEchoDelaySamples = kRate / 1000 * 80;

// One 10 ms block through the extra echo canceller as the engine drives it: the playback block handed
// over, then the microphone block (echo of the far end over room noise) filtered in place.
// realtime_fraction is the time spent per second of audio.
void BM_AEC3FilterPerBlock(benchmark::State& state) {
  TLKLogger logger;
  TLKAudioFilterAEC3 filter(logger);
  const auto farEnd = test::speechLike(kRate, int32_t(kBlocks) * kFilterChunkSamples);
  auto microphone = test::noise(int32_t(farEnd.size()), 300, 3);
  for (size_t i = kEchoDelaySamples; i < microphone.size(); ++i) {
    microphone[i] = int16_t(microphone[i] + farEnd[i - kEchoDelaySamples] / 3);
  }

  std::vector<int16_t> block(kFilterChunkSamples);
  size_t index = 0;
  for (auto _ : state) {
    const size_t offset = index * kFilterChunkSamples;
    filter.putReferenceAudio(&farEnd[offset], kFilterChunkBytes);
    std::copy_n(&microphone[offset], kFilterChunkSamples, block.data());
    filter.filterAudio(block.data(), kFilterChunkBytes);
    benchmark::DoNotOptimize(block.data());
    index = (index + 1) % kBlocks;
  }
  state.counters["realtime_fraction"] = benchmark::Counter(
      double(state.iterations()) * 0.010, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AEC3FilterPerBlock);

}  // namespace
}  // namespace tlk
