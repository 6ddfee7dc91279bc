// Document detection in one 1280×720 camera picture (a tilted page on a desk), with colour and on
// luma alone; the share of a 30 fps frame period one detection takes.
#include <benchmark/benchmark.h>

#include "External/OpenCVWrapper.h"
#include "Platform/Codec/PixelBuffer.h"
#include "Support/DocumentScenes.h"

namespace tlk {
namespace {

constexpr double kFramePeriodSeconds = 1.0 / 30;

void detect(benchmark::State& state, bool colorEnabled) {
  const auto picture = test::toNV12(test::renderScene(test::documentScenes()[1]));
  bool found = false;
  for (auto _ : state) {
    TLKQuadrilateral corners{};
    found = OpenCVWrapper::findRectInPixelBuffer(*picture, corners, colorEnabled);
    benchmark::DoNotOptimize(corners);
  }
  if (!found) state.SkipWithError("the page was not found");
  state.counters["share_of_30fps_frame"] =
      benchmark::Counter(double(state.iterations()) * kFramePeriodSeconds,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_DocumentDetection720pColour(benchmark::State& state) {
  detect(state, true);
}
void BM_DocumentDetection720pGrey(benchmark::State& state) {
  detect(state, false);
}

BENCHMARK(BM_DocumentDetection720pColour)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DocumentDetection720pGrey)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tlk
