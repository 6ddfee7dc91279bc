// Capture + encode + send of one camera picture through the send path, at 640×480 and 1280×720 for
// both codecs, as a share of one core at 30 fps (counter "core_share_30fps").
#include <benchmark/benchmark.h>

#include "CallQualityReport/TLKCallQualityMgr.h"
#include "Handlers/PXSystemErrorHandler.h"
#include "Platform/Camera/FrameSource.h"
#include "Runtime/SimRuntime.h"
#include "Transport/Loopback/TLKLoopbackSession.h"
#include "Transport/Loopback/TLKLoopbackTransport.h"
#include "Transport/TLKSdwan.h"
#include "Video/TLKVideoSender.h"

namespace tlk {
namespace {

void BM_CaptureEncodeSend(benchmark::State& state) {
  const int width = int(state.range(0)), height = int(state.range(1));
  const bool h264 = state.range(2) != 0;
  SimRuntime rt;
  TLKSdwan sdwan{rt, std::make_shared<TLKLoopbackTransport>(), TLKSdwan::Config{"bench"}};
  TLKCallQualityMgr quality{sdwan, {}, std::filesystem::temp_directory_path()};
  PXSystemErrorHandler errors;
  auto session = std::make_shared<TLKLoopbackSession>(1, 1, std::vector<std::string>{"r1"});
  session->setActiveParticipants({1});  // encoded, not kept: the loopback would hold every frame
  TLKTransportStatistics stats;
  stats.suggestedBitrate = width >= 1280 ? 2400 : 1200;  // each preset's cap: full size
  session->setStatistics(stats);
  auto sender = TLKVideoSender::create(
      {.codec = {rt, sdwan.logger(), errors, {}, nullptr}, .quality = quality}, width >= 1280 ? 5 : 4, h264);
  sender->setTransportSession(session);
  camera::SyntheticFrameSource camera;
  int64_t frame = 0;
  for (auto _ : state) {
    auto picture = camera.frame(frame++, {width, height}, rt.clock().wallMs());
    sender->send(picture, std::make_shared<TLKVideoFrameContext>());
    rt.advanceUs(33'333);
  }
  state.counters["core_share_30fps"] = benchmark::Counter(
      double(state.iterations()) / 30.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_CaptureEncodeSend)
    ->ArgNames({"w", "h", "h264"})
    ->Args({640, 480, 1})
    ->Args({640, 480, 0})
    ->Args({1280, 720, 1})
    ->Args({1280, 720, 0})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2)
    ->UseRealTime();

}  // namespace
}  // namespace tlk
