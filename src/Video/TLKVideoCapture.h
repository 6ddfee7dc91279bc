#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Camera/CaptureSession.h"
#include "Video/TLKVideoCaptureDelegate.h"
#include "Video/TLKVideoFrameContext.h"

namespace tlk {

class Queue;
class TLKSdwan;

// Runs the camera and turns each of its frames into a picture with a fresh frame context. Lowers the
// camera's frame rate under thermal pressure (for as long as it lasts) and after frames were dropped
// in five different seconds within ten (for good). Configuration runs as tasks on the transport
// service's serial queue and the calls return at once; frames arrive on "com.tlkit.capture.queue".
class TLKVideoCapture : public camera::CaptureVideoDataOutputSampleBufferDelegate,
                        public std::enable_shared_from_this<TLKVideoCapture> {
 public:
  static constexpr int32_t kPressureCheckFrames = 200;

  static std::shared_ptr<TLKVideoCapture> create(TLKSdwan& service, TLKCameraList cameras);
  ~TLKVideoCapture() override;

  void CaptureSessionCreate();
  void CaptureSessionStart();
  void CaptureSessionStop();
  void CaptureSessionDestroy();

  void setPreset(std::string preset);
  void setPosition(int64_t position);
  void setFrameRate(int32_t frameRate);
  void setMirror(bool mirror);
  void setDelegate(std::weak_ptr<TLKVideoCaptureDelegate> delegate);

  void handleCaptureRuntimeError(const std::string& error);
  void handleCaptureInterrupted(const std::string& reason);
  void handleCaptureInterruptionEnded(const std::string& reason);

  std::string preset() const;
  int64_t position() const;
  int32_t frameRate() const;
  bool mirror() const;
  int32_t reduceFrameRateForPressureState() const;
  // The rate the camera runs at now; 0 without a camera.
  double cameraFrameRate() const;
  bool isRunning() const;
  std::shared_ptr<camera::CaptureSession> captureSession() const;
  int32_t framesCaptured() const { return framesCaptured_; }
  int32_t framesDropped() const { return framesDropped_; }
  int32_t framesCount() const { return framesCount_; }

  // The platform's preset for a preset code (4 to 7; anything else: high) and back (0 for others).
  static std::string presetForCode(int64_t videoPreset);
  static int64_t codeForPreset(const std::string& preset);

  // CaptureVideoDataOutputSampleBufferDelegate, on the capture queue.
  void didOutputSampleBuffer(const camera::CaptureSample& sample,
                             camera::CaptureConnection& connection) override;
  void didDropSampleBuffer(camera::DropReason reason, camera::CaptureConnection& connection) override;

 private:
  TLKVideoCapture(TLKSdwan& service, TLKCameraList cameras);

  // Camera configuration, under lock_ (TLKVideoCaptureConfig.cpp).
  bool SetCaptureSessionPresetLocked(const std::string& preset);
  bool SetCameraPositionLocked(int64_t position);
  bool SetCaptureFrameRateLocked(int32_t fps);
  bool reapplyFrameRateLocked();
  std::string getPresetForDeviceLocked(const camera::CaptureDevice& device) const;
  int32_t presetHeight(const std::string& preset) const;
  std::string describeLocked() const;

  // Frames (TLKVideoCaptureFrames.cpp), on the capture queue.
  bool isExpectedPicture(const camera::CaptureSample& sample);
  void checkSystemPressure();
  void recordDropSecond(camera::DropReason reason);

  TLKSdwan& service_;
  TLKCameraList cameras_;
  std::shared_ptr<Queue> captureQueue_;

  mutable std::recursive_mutex lock_;  // configuration, from the serial queue and the capture queue
  std::shared_ptr<camera::CaptureSession> captureSession_;
  std::shared_ptr<camera::CaptureDeviceInput> videoDeviceInput_;
  std::shared_ptr<camera::CaptureVideoDataOutput> videoDataOutput_;
  const int64_t cameraOrientation_ = camera::CaptureVideoOrientationPortrait;
  bool mirror_ = false;
  int32_t frameRate_;
  int32_t reduceFrameRateForPressureState_ = 1;
  int64_t position_ = camera::CaptureDevicePositionFront;
  std::string preset_;

  std::mutex delegateLock_;
  std::weak_ptr<TLKVideoCaptureDelegate> delegate_;

  // Capture queue only (read from elsewhere for statistics).
  std::atomic<int32_t> framesCaptured_{0};
  std::atomic<int32_t> framesDropped_{0};
  std::atomic<int32_t> framesCount_{0};
  std::array<int64_t, 5> slot_{};
  int32_t slotCount_ = 0;
  int64_t badPictures_ = 0;
};

}  // namespace tlk
