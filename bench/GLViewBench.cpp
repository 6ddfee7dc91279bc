// One 1280×720 camera picture drawn into a 1280×720 view, plain and with the green curtain (which
// also reads the composition back for sending), on Mesa's software renderer.
#include <GLES2/gl2.h>
#include <benchmark/benchmark.h>

#include "Platform/GL/TestPictures.h"
#include "Platform/System/ApplicationState.h"
#include "Platform/System/DeviceOrientation.h"
#include "Runtime/NotificationCenter.h"
#include "Runtime/SimRuntime.h"
#include "Transport/TLKLog.h"
#include "Video/MovingPicture.h"
#include "Video/OpenGL/TLKGLView.h"

namespace tlk {
namespace {

constexpr double kFramePeriodSeconds = 1.0 / 30;

void drawPictures(benchmark::State& state, bool greenCurtain) {
  SimRuntime runtime;
  TLKLogger logger;
  NotificationCenter notifications;
  ApplicationState application(notifications);
  DeviceOrientationProvider orientation(notifications);
  auto view = TLKGLView::initWithFrame(ui::Rect::make(0, 0, 1280, 720),
                                       {runtime, logger, notifications, application, orientation, {}});
  view->setWindow("bench");
  // A landscape picture from a peer's landscape connection, shown as it is.
  TLKVideoFrameContext context;
  context.setFlag(96);
  context.setFlag(16);
  context.setFlag(TLKVideoFrameFrontCamera);
  context.setForLocalPreview(greenCurtain);
  view->setFrameContext(context);
  view->setGreenCurtainOn(greenCurtain);
  view->setBackgroundImageBuffer(test::makeBGRA(1280, 720, [](int x, int y) {
    return test::Rgb{x % 256, y % 256, 128};
  }));
  auto picture = test::makeMovingPicture(1280, 720, 0);
  for (auto _ : state) {
    auto sent = view->renderImageBuffer(picture);
    benchmark::DoNotOptimize(sent);
    // The renderer works behind the call: wait for it.
    glFinish();
  }
  // Above 1, the view cannot keep up with a 30 fps camera on this renderer.
  state.counters["share_of_30fps_frame"] =
      benchmark::Counter(double(state.iterations()) * kFramePeriodSeconds,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["frames_per_second"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_GLViewDraw720p(benchmark::State& state) {
  drawPictures(state, false);
}
void BM_GLViewDraw720pGreenCurtain(benchmark::State& state) {
  drawPictures(state, true);
}

BENCHMARK(BM_GLViewDraw720p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GLViewDraw720pGreenCurtain)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tlk
