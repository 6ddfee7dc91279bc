#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Platform/Camera/CameraTypes.h"

namespace tlk {
class Queue;
}

namespace tlk::camera {

// Where a streaming camera sends its frames: each frame, or the notice of a frame it dropped.
struct FrameSink {
  std::function<void(const CaptureSample&)> output;
  std::function<void(DropReason)> drop;
};

// One camera. Configuration needs the lock (`lockForConfiguration`); frames flow between
// `startStreaming` and `stopStreaming`, on the queue given.
class CaptureDevice {
 public:
  virtual ~CaptureDevice() = default;

  virtual std::string uniqueID() const = 0;
  virtual CaptureDevicePosition position() const = 0;
  virtual bool supportsSessionPreset(const std::string& preset) const = 0;
  // The picture size a preset gives on this camera; none for a preset it does not support.
  virtual std::optional<Dimensions> dimensionsForPreset(const std::string& preset) const = 0;
  // The first frame-rate range of the active format.
  virtual FrameRateRange frameRateRange() const = 0;

  // False, with the reason in `error`, when the camera cannot be configured now.
  virtual bool lockForConfiguration(std::string* error) = 0;
  virtual void unlockForConfiguration() = 0;
  // Frames per second, from equal minimum and maximum frame durations of 1/fps.
  virtual void setFrameRate(double framesPerSecond) = 0;
  virtual double frameRate() const = 0;
  virtual bool isContinuousAutoFocusSupported() const = 0;
  virtual void setContinuousAutoFocus(bool on) = 0;

  virtual SystemPressureState systemPressureState() const = 0;

  // Whether an input can be made for the camera now (it may be taken or unplugged).
  virtual bool canOpen(std::string* error) const = 0;
  virtual void startStreaming(Dimensions size, Queue& queue, FrameSink sink) = 0;
  virtual void stopStreaming() = 0;
};

}  // namespace tlk::camera
