#include <benchmark/benchmark.h>

#include "AudioLab.h"
#include "Support/AudioSignals.h"

namespace tlk {
namespace {

// A whole simulated audio call: every member's engine, filters, codec, jitter buffers and mixer, the
// network and the server, all in virtual time. Reports virtual seconds per real second.
void BM_SimulatedAudioCall60s(benchmark::State& state) {
  const int32_t members = int32_t(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    lab::AudioLab world(1);
    for (int32_t i = 0; i < members; ++i)
      world.addMember(1001 + i, {.delayMs = 25, .jitterMs = 8, .reorder = true, .lossRate = 0.02});
    if (!world.connect()) state.SkipWithError("the call could not be set up");
    std::vector<std::vector<int16_t>> sentences;
    for (int32_t i = 0; i < members; ++i) sentences.push_back(test::speechLike(48000, 48000 * 3));
    world.startConversation(sentences);
    state.ResumeTiming();
    world.run(60);
  }
  state.counters["virtual_s_per_s"] =
      benchmark::Counter(60.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SimulatedAudioCall60s)->Arg(2)->Arg(5)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace tlk
