#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/GL/TestPictures.h"
#include "Platform/System/ApplicationState.h"
#include "Platform/System/DeviceOrientation.h"
#include "Runtime/NotificationCenter.h"
#include "Runtime/SimRuntime.h"
#include "Support/LogCapture.h"
#include "Transport/TLKLog.h"
#include "Video/OpenGL/TLKGLView.h"
#include "Video/OpenGL/TLKGLViewRegistry.h"

namespace tlk::test {

// Stands in for the video engine: records what views register.
class RecordingRegistry final : public TLKGLViewRegistry {
 public:
  void registerGLView(const std::shared_ptr<TLKGLView>&, int64_t uid) override {
    calls.push_back("register " + std::to_string(uid));
  }
  void unRegisterGLView(const TLKGLView*, int64_t uid) override {
    calls.push_back("unregister " + std::to_string(uid));
  }
  void registerGLViewForTempUid(const std::shared_ptr<TLKGLView>&, int64_t uid) override {
    calls.push_back("registerTemp " + std::to_string(uid));
  }
  void unRegisterGLViewForTempUid(const TLKGLView*, int64_t uid) override {
    calls.push_back("unregisterTemp " + std::to_string(uid));
  }
  int64_t currentDeviceOrientation() const override { return deviceOrientation; }

  std::vector<std::string> calls;
  int64_t deviceOrientation = 1;
};

// Views on a simulated main queue, with a device held in portrait and a portrait user interface.
class GLViewFixture : public ::testing::Test {
 protected:
  GLViewFixture() {
    orientation.beginGeneratingDeviceOrientationNotifications();
    orientation.setOrientation(DeviceOrientationPortrait);
  }

  TLKGLViewEnvironment environment() {
    return {runtime, logger, notifications, application, orientation, registry};
  }

  // A view of `width` × `height` points at one pixel per point, shown in a window.
  std::shared_ptr<TLKGLView> makeView(double width, double height) {
    auto view = TLKGLView::initWithFrame(ui::Rect::make(0, 0, width, height), environment());
    view->setWindow("main window");
    return view;
  }

  // Runs `task` as a main-queue task, where views are meant to be used.
  template <typename Task>
  void onMain(Task task) {
    runtime.mainQueue().async(task);
    runtime.advance(0);
  }

  // Colour of the view at a fraction of its width and height (from the top-left).
  static Rgb colorAt(TLKGLView& view, double fx, double fy) {
    const gl::RGBAPixels pixels = view.snapshot();
    return fromRGBA(pixels.at(int(fx * pixels.width), int(fy * pixels.height)));
  }

  SimRuntime runtime;
  TLKLogger logger;
  LogCapture log{logger};
  NotificationCenter notifications;
  ApplicationState application{notifications};
  DeviceOrientationProvider orientation{notifications};
  std::shared_ptr<RecordingRegistry> registry = std::make_shared<RecordingRegistry>();
};

}  // namespace tlk::test
