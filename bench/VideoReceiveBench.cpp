// The video receive path: one 640×480 frame per remote member through the receive step, the member's
// render scheduler and its decoder, for 1, 4 and 9 members (counters "ms_per_frame" and
// "core_share_30fps", the share of one core that receiving every member at 30 fps takes). And lip
// sync measured in a simulated two-party call: the offsets between the flash in the sender's picture
// and the click in its sound as the receiver shows and plays them (counters, and a printed line).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "CallQualityReport/TLKCallQualityMgr.h"
#include "Handlers/PXSystemErrorHandler.h"
#include "Platform/Camera/FrameSource.h"
#include "Runtime/SimRuntime.h"
#include "Transport/Loopback/TLKLoopbackTransport.h"
#include "Transport/TLKSdwan.h"
#include "Video/LipSyncCall.h"
#include "Video/TLKVideoReceiver.h"

namespace tlk {
namespace {

struct Frame {
  std::vector<uint8_t> data;
  std::vector<uint8_t> context;
};

// Three seconds of the synthetic camera at 640×480, 30 fps, 1.2 Mbit/s, a key frame first.
std::vector<Frame> encodeStream(bool h264) {
  SimRuntime rt;
  TLKLogger logger{&rt.clock()};
  PXSystemErrorHandler errors;
  struct Collect final : TLKH265Delegate {
    std::vector<Frame> frames;
    void encodeOutput(TLKH265&, std::span<const uint8_t> frame,
                      const std::shared_ptr<TLKVideoFrameContext>& context) override {
      frames.push_back({{frame.begin(), frame.end()}, context->toData()});
    }
  };
  auto collect = std::make_shared<Collect>();
  TLKH265 encoder({rt, logger, errors, {}, nullptr});
  encoder.setDelegate(collect);
  encoder.setH264Preferred(h264);
  encoder.setVideoPreset(4);
  encoder.setAverageBitRate(1'200'000);
  camera::SyntheticFrameSource camera;
  for (int i = 0; i < 90; ++i) {
    encoder.encode(camera.frame(i, {640, 480}, rt.clock().wallMs()),
                   std::make_shared<TLKVideoFrameContext>());
    rt.advanceUs(33'333);
  }
  return std::move(collect->frames);
}

class CountPictures final : public TLKVideoSessionInDelegate {
 public:
  void receiveVideoFrame(const std::shared_ptr<codec::PixelBuffer>&,
                         const std::shared_ptr<TLKVideoFrameContext>&, int64_t) override {
    ++pictures;
  }
  int64_t pictures = 0;
};

void BM_ReceiveDecodeSchedule(benchmark::State& state) {
  const int members = int(state.range(0));
  const bool h264 = state.range(1) != 0;
  static const std::vector<Frame> streams[2] = {encodeStream(false), encodeStream(true)};
  const std::vector<Frame>& stream = streams[h264 ? 1 : 0];
  SimRuntime rt;
  TLKSdwan sdwan{rt, std::make_shared<TLKLoopbackTransport>(), TLKSdwan::Config{"bench"}};
  TLKCallQualityMgr quality{sdwan, {}, std::filesystem::temp_directory_path()};
  PXSystemErrorHandler errors;
  auto receiver =
      TLKVideoReceiver::create({.codec = {rt, sdwan.logger(), errors, {}, nullptr}, .quality = quality});
  auto pictures = std::make_shared<CountPictures>();
  receiver->setDelegate(pictures);
  int64_t frame = 0;
  const auto began = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // Each member's next frame, with its capture time now; the stream repeats from its key frame.
    const Frame& f = stream[size_t(frame % int64_t(stream.size()))];
    std::vector<uint8_t> context = f.context;
    const auto timestamp = uint16_t(rt.clock().wallMs());
    context[4] = uint8_t(timestamp >> 8);
    context[5] = uint8_t(timestamp);
    for (int m = 0; m < members; ++m)
      receiver->receiveVideoData(f.data, context, int16_t(frame + 1), 100 + m);
    ++frame;
    rt.advanceUs(33'333);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  rt.advance(500);
  const double iterations = double(std::max<int64_t>(state.iterations(), 1));
  state.counters["ms_per_frame"] = seconds * 1000 / (iterations * members);
  state.counters["core_share_30fps"] = seconds / (iterations / 30.0);
  state.counters["pictures_per_frame"] = double(pictures->pictures) / (iterations * members);
}

BENCHMARK(BM_ReceiveDecodeSchedule)
    ->ArgNames({"members", "h264"})
    ->Args({1, 1})
    ->Args({4, 1})
    ->Args({9, 1})
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({9, 0})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2)
    ->UseRealTime();

// One simulated call of 20 s per run; the counters are the last run's offsets (picture minus sound,
// ms: positive when the picture is behind), over the marks measured.
void BM_LipSync(benchmark::State& state) {
  test::LipSyncConditions c;
  c.link = state.range(0) == 0 ? sim::LinkConditions{.delayMs = 40, .jitterMs = 30, .lossRate = 0.03}
                               : sim::LinkConditions{.delayMs = 150, .jitterMs = 60};
  test::LipSyncResult result;
  for (auto _ : state) result = test::runLipSyncCall(c);
  const auto offsets = result.offsets();
  const auto raw = result.rawOffsets();
  if (offsets.empty()) {
    state.SkipWithError("no mark measured");
    return;
  }
  std::printf("lip sync, %s: %s\n",
              state.range(0) == 0 ? "40 ms delay, 30 ms jitter, 3% loss" : "150 ms delay, 60 ms jitter",
              result.summary().c_str());
  state.counters["offset_min_ms"] = double(*std::ranges::min_element(offsets));
  state.counters["offset_max_ms"] = double(*std::ranges::max_element(offsets));
  state.counters["raw_min_ms"] = double(*std::ranges::min_element(raw));
  state.counters["raw_max_ms"] = double(*std::ranges::max_element(raw));
  state.counters["marks"] = double(offsets.size());
}

BENCHMARK(BM_LipSync)->ArgNames({"long_link"})->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tlk
