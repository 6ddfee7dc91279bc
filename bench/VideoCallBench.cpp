#include <benchmark/benchmark.h>

#include "AudioLab.h"
#include "Support/AudioSignals.h"
#include "Video/TLKVideoEngine.h"
#include "VideoLab.h"

namespace tlk {
namespace {

// A whole simulated video call of four members at 640×480: cameras, encoders (main and thumbnail
// streams), the network, receive sessions, decoders and the GL views on the software renderer, with
// the audio engines beside them, all in virtual time. Reports virtual seconds per real second.
void BM_SimulatedVideoCall60s(benchmark::State& state) {
  const int32_t members = int32_t(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    lab::AudioLab world(1);
    for (int32_t i = 0; i < members; ++i) {
      auto& member = world.addMember(1001 + i, {.delayMs = 25, .jitterMs = 5, .lossRate = 0.01});
      member.kit.videoEngine()->setVideoPreset(4);
    }
    if (!world.connect(15, 2)) state.SkipWithError("the call could not be set up");
    lab::VideoLab video(world);
    video.showEveryone(640, 480, 1);
    std::vector<std::vector<int16_t>> sentences;
    for (int32_t i = 0; i < members; ++i) sentences.push_back(test::speechLike(48000, 48000 * 3));
    world.startConversation(sentences);
    state.ResumeTiming();
    world.run(60);
    state.PauseTiming();
    video.startMeasuring();
    world.run(1);
    state.counters["fps_seen_by_first"] = video.stats(1001, 1002).framesPerSecond;
    state.ResumeTiming();
  }
  state.counters["virtual_s_per_s"] =
      benchmark::Counter(60.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SimulatedVideoCall60s)->Arg(4)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace tlk
