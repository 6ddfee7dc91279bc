#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Camera/CameraScript.h"
#include "Platform/Camera/CaptureDevice.h"
#include "Platform/Camera/FrameSource.h"
#include "Runtime/Queue.h"

namespace tlk {
class Runtime;
}

namespace tlk::camera {

// A camera in the runtime's time: while streaming it films its source once per frame period, and its
// script decides pressure, drops, bad frames and failures.
class VirtualCaptureDevice final : public CaptureDevice,
                                   public std::enable_shared_from_this<VirtualCaptureDevice> {
 public:
  struct Options {
    std::string uniqueID = "virtual-camera";
    CaptureDevicePosition position = CaptureDevicePositionFront;
    // The largest size preset the camera supports; smaller ones are supported too.
    std::string bestPreset = preset::k1920x1080;
    FrameRateRange frameRateRange{1, 60};
  };

  static std::shared_ptr<VirtualCaptureDevice> create(Runtime& runtime, std::shared_ptr<FrameSource> source,
                                                      Options options);
  // A camera filming the synthetic moving picture.
  static std::shared_ptr<VirtualCaptureDevice> synthetic(Runtime& runtime, Options options);

  CameraScript& script() { return script_; }
  int64_t framesFilmed() const;

  std::string uniqueID() const override { return options_.uniqueID; }
  CaptureDevicePosition position() const override { return options_.position; }
  bool supportsSessionPreset(const std::string& preset) const override;
  std::optional<Dimensions> dimensionsForPreset(const std::string& preset) const override;
  FrameRateRange frameRateRange() const override { return options_.frameRateRange; }
  bool lockForConfiguration(std::string* error) override;
  void unlockForConfiguration() override;
  void setFrameRate(double framesPerSecond) override;
  double frameRate() const override;
  bool isContinuousAutoFocusSupported() const override { return true; }
  void setContinuousAutoFocus(bool on) override;
  bool continuousAutoFocus() const;
  SystemPressureState systemPressureState() const override { return script_.systemPressure(); }
  bool canOpen(std::string* error) const override;
  void startStreaming(Dimensions size, Queue& queue, FrameSink sink) override;
  void stopStreaming() override;

 private:
  VirtualCaptureDevice(Runtime& runtime, std::shared_ptr<FrameSource> source, Options options);
  // Under mutex_.
  void scheduleLocked();
  void tick(uint64_t run);

  Runtime& runtime_;
  std::shared_ptr<FrameSource> source_;
  const Options options_;
  CameraScript script_;

  mutable std::mutex mutex_;
  double frameRate_ = 30;
  bool focus_ = false;
  bool streaming_ = false;
  uint64_t run_ = 0;  // tells a tick of an earlier stream or rate from the current one
  Dimensions size_;
  Queue* queue_ = nullptr;
  FrameSink sink_;
  TimerHandle timer_;
  int64_t nextFrame_ = 0;
};

}  // namespace tlk::camera
