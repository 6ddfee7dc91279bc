#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "Platform/Camera/CaptureDevice.h"

namespace tlk::camera {

// How pictures leave the session: turned for the orientation the receiver expects and, for a camera
// that films the user, optionally mirrored.
class CaptureConnection {
 public:
  CaptureVideoOrientation videoOrientation() const { return orientation_; }
  void setVideoOrientation(CaptureVideoOrientation orientation) { orientation_ = orientation; }
  bool isVideoMirroringSupported() const { return true; }
  bool isVideoMirrored() const { return mirrored_; }
  void setVideoMirrored(bool mirrored) { mirrored_ = mirrored; }

 private:
  std::atomic<CaptureVideoOrientation> orientation_{CaptureVideoOrientationPortrait};
  std::atomic<bool> mirrored_{false};
};

class CaptureVideoDataOutputSampleBufferDelegate {
 public:
  virtual ~CaptureVideoDataOutputSampleBufferDelegate() = default;
  virtual void didOutputSampleBuffer(const CaptureSample& /*sample*/, CaptureConnection& /*connection*/) {}
  virtual void didDropSampleBuffer(DropReason /*reason*/, CaptureConnection& /*connection*/) {}
};

// Delivers the session's frames to its delegate on the delegate's queue.
class CaptureVideoDataOutput {
 public:
  void setPixelFormat(codec::PixelFormat format) { pixelFormat_ = format; }
  codec::PixelFormat pixelFormat() const { return pixelFormat_; }
  void setSampleBufferDelegate(std::weak_ptr<CaptureVideoDataOutputSampleBufferDelegate> delegate,
                               std::shared_ptr<Queue> queue);
  std::shared_ptr<CaptureVideoDataOutputSampleBufferDelegate> delegate() const;
  std::shared_ptr<Queue> delegateQueue() const;
  CaptureConnection& connection() { return connection_; }

 private:
  codec::PixelFormat pixelFormat_ = codec::PixelFormat::NV12FullRange;
  mutable std::mutex mutex_;
  std::weak_ptr<CaptureVideoDataOutputSampleBufferDelegate> delegate_;
  std::shared_ptr<Queue> queue_;
  CaptureConnection connection_;
};

class CaptureDeviceInput {
 public:
  // Null, with the reason in `error`, when the camera cannot be opened.
  static std::shared_ptr<CaptureDeviceInput> create(std::shared_ptr<CaptureDevice> device,
                                                    std::string* error);
  const std::shared_ptr<CaptureDevice>& device() const { return device_; }

 private:
  explicit CaptureDeviceInput(std::shared_ptr<CaptureDevice> device) : device_(std::move(device)) {}
  std::shared_ptr<CaptureDevice> device_;
};

// One camera input to one frame output at a preset size. Changes made between begin and commit
// take effect together; a running session restarts its stream for them.
class CaptureSession {
 public:
  void beginConfiguration();
  void commitConfiguration();

  bool canSetSessionPreset(const std::string& preset) const;
  void setSessionPreset(const std::string& preset);
  std::string sessionPreset() const;
  // The size of the pictures the session delivers; none without an input.
  std::optional<Dimensions> outputDimensions() const;

  bool canAddInput(const std::shared_ptr<CaptureDeviceInput>& input) const;
  void addInput(std::shared_ptr<CaptureDeviceInput> input);
  void removeInput(const std::shared_ptr<CaptureDeviceInput>& input);
  std::shared_ptr<CaptureDeviceInput> input() const;
  bool canAddOutput(const std::shared_ptr<CaptureVideoDataOutput>& output) const;
  void addOutput(std::shared_ptr<CaptureVideoDataOutput> output);
  void removeOutput(const std::shared_ptr<CaptureVideoDataOutput>& output);
  std::shared_ptr<CaptureVideoDataOutput> output() const;

  void startRunning();
  void stopRunning();
  bool isRunning() const;

 private:
  // Under mutex_: brings the stream in line with the configuration.
  void restartStreamLocked();
  void stopStreamLocked();

  mutable std::mutex mutex_;
  std::string preset_ = preset::kHigh;
  std::shared_ptr<CaptureDeviceInput> input_;
  std::shared_ptr<CaptureVideoDataOutput> output_;
  std::shared_ptr<CaptureDevice> streamingDevice_;
  bool running_ = false;
  int configurationDepth_ = 0;
  bool changed_ = false;
};

// Turns a picture around its vertical axis, in place.
void mirrorHorizontally(codec::PixelBuffer& picture);

}  // namespace tlk::camera
