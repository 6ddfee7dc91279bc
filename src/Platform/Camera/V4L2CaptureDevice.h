#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Camera/CaptureDevice.h"

namespace tlk::camera {

// A camera of the machine through V4L2 (libv4l2, which also turns compressed camera formats into
// plain ones): it streams at the preset's size on a thread of its own, as NV12 when the camera gives
// it and converted with libswscale otherwise, and hands each frame to the capture queue. A camera
// that cannot be opened says why through canOpen; a camera lost mid-stream ends its stream with a
// dropped-frame notice.
class V4L2CaptureDevice final : public CaptureDevice, public std::enable_shared_from_this<V4L2CaptureDevice> {
 public:
  // A camera at a device path ("/dev/video0"), present or not.
  static std::shared_ptr<V4L2CaptureDevice> create(std::string path);
  // The video capture devices among `directory`/video*, in name order.
  static std::vector<std::shared_ptr<CaptureDevice>> enumerate(const std::string& directory = "/dev");
  ~V4L2CaptureDevice() override;

  std::string uniqueID() const override { return path_; }
  // A camera of a computer faces its user.
  CaptureDevicePosition position() const override { return CaptureDevicePositionFront; }
  bool supportsSessionPreset(const std::string& preset) const override;
  std::optional<Dimensions> dimensionsForPreset(const std::string& preset) const override;
  FrameRateRange frameRateRange() const override { return {1, 60}; }
  bool lockForConfiguration(std::string* error) override { return canOpen(error); }
  void unlockForConfiguration() override {}
  // Applied when the stream starts.
  void setFrameRate(double framesPerSecond) override { frameRate_ = framesPerSecond; }
  double frameRate() const override { return frameRate_; }
  bool isContinuousAutoFocusSupported() const override { return false; }
  void setContinuousAutoFocus(bool) override {}
  SystemPressureState systemPressureState() const override { return {}; }
  bool canOpen(std::string* error) const override;
  void startStreaming(Dimensions size, Queue& queue, FrameSink sink) override;
  void stopStreaming() override;

  // The frame sizes the camera lists for its streaming formats, largest first; empty when it cannot
  // be opened.
  std::vector<Dimensions> frameSizes() const;

 private:
  explicit V4L2CaptureDevice(std::string path) : path_(std::move(path)) {}
  void stream(Dimensions size, Queue* queue, FrameSink sink);

  const std::string path_;
  std::atomic<double> frameRate_{30};
  mutable std::mutex mutex_;
  mutable std::optional<std::vector<Dimensions>> sizes_;
  std::thread thread_;
  std::atomic<bool> stopRequested_{false};
};

}  // namespace tlk::camera
