/*
 * Builds and drives the camera session for TLKVideoCapture. Creation, start, stop, teardown and
 * each setter are posted as tasks to the service's serial queue, so every such call returns before
 * anything changes. Each task holds the capture weakly, does nothing once it is gone, then takes
 * lock_, compares with the stored state and changes the session or only the stored setting. Stored
 * preset, position and frame rate outlive a session, and CaptureSessionCreate applies position and
 * then preset when it builds one, so settings made before creation still take effect.
 */
#include "Video/TLKVideoCapture.h"

#include "Transport/TLKSdwan.h"

namespace tlk {

using namespace camera;

// Construction goes through create because every queued task uses weak_from_this, which needs the
// object to be owned by a shared_ptr; the private constructor keeps other kinds of ownership out.
std::shared_ptr<TLKVideoCapture> TLKVideoCapture::create(TLKSdwan& service, TLKCameraList cameras) {
  return std::shared_ptr<TLKVideoCapture>(new TLKVideoCapture(service, std::move(cameras)));
}

// Starts from the device policy's frame rate and the 1080p preset. A low-end device is lowered to
// 480p here, before any session exists, so its first session is built with 480p.
TLKVideoCapture::TLKVideoCapture(TLKSdwan& service, TLKCameraList cameras)
    : service_(service),
      cameras_(std::move(cameras)),
      captureQueue_(service.runtime().makeSerialQueue("com.tlkit.capture.queue")),
      frameRate_(service.devicePolicy().supportVideoFrameRate.load()),
      preset_(preset::k1920x1080) {
  if (service.devicePolicy().isLowEndDevice) {
    TLK_LOG(service.logger(), TLKLogLevelWarning, "low end device, only support preset 480p");
    preset_ = preset::k640x480;
  }
}

// Queued configuration holds the capture weakly: once its owner lets go, the capture goes at once
// (stopping its camera) instead of outliving the service in a queue that may never run again.
TLKVideoCapture::~TLKVideoCapture() {
  TLK_LOG(service_.logger(), TLKLogLevelInfo, "输出帧数：%d  丢弃帧数：%d", framesCaptured_.load(),
          framesDropped_.load());
  // A session left running would keep filming for nobody.
  if (captureSession_) captureSession_->stopRunning();
}

void TLKVideoCapture::CaptureSessionCreate() {
  service_.dispatch().runOnSerialQueue([weak = weak_from_this()] {
    const auto self = weak.lock();
    if (!self) return;
    std::lock_guard lock(self->lock_);
    // A second create while a session exists keeps the first one; CaptureSessionDestroy must run
    // before a new session can be built.
    if (self->captureSession_) return;
    auto session = std::make_shared<CaptureSession>();
    session->beginConfiguration();
    // Stored before the helpers below run, because SetCameraPositionLocked and
    // SetCaptureSessionPresetLocked dereference captureSession_ without checking it.
    self->captureSession_ = session;
    self->videoDataOutput_ = std::make_shared<CaptureVideoDataOutput>();
    self->videoDataOutput_->setPixelFormat(codec::PixelFormat::NV12FullRange);
    // Frames reach this object's didOutputSampleBuffer on captureQueue_, not on the serial queue
    // where this configuration runs.
    self->videoDataOutput_->setSampleBufferDelegate(self, self->captureQueue_);
    // If the output is refused, the session still gets its camera input but no frame will reach
    // the delegate.
    if (session->canAddOutput(self->videoDataOutput_)) {
      session->addOutput(self->videoDataOutput_);
    } else {
      TLK_LOG(self->service_.logger(), TLKLogLevelWarning, "cannot add videoDataOutput");
    }
    // Position goes first: it adds the device input, and the preset step can only cap the
    // requested preset at what that device supports once videoDeviceInput_ is set.
    self->SetCameraPositionLocked(self->position_);
    self->SetCaptureSessionPresetLocked(self->preset_);
    session->commitConfiguration();
  });
}

void TLKVideoCapture::CaptureSessionStart() {
  // The counters and the drop window are reset on the capture queue, where the frame and drop
  // callbacks update them, so the reset never interleaves with a callback. It is not ordered
  // against the start task on the serial queue.
  captureQueue_->async([weak = weak_from_this()] {
    const auto self = weak.lock();
    if (!self) return;
    self->framesCaptured_ = 0;
    self->framesDropped_ = 0;
    self->framesCount_ = 0;
    self->slot_ = {};
    self->slotCount_ = 0;
  });
  service_.dispatch().runOnSerialQueue([weak = weak_from_this()] {
    const auto self = weak.lock();
    if (!self) return;
    std::lock_guard lock(self->lock_);
    // A start with no session is dropped. Create and start go to the same serial queue, so calling
    // CaptureSessionCreate before CaptureSessionStart is enough for the start to find a session.
    if (!self->captureSession_ || self->captureSession_->isRunning()) return;
    TLK_LOG(self->service_.logger(), TLKLogLevelInfo, "video capture session start...");
    self->captureSession_->startRunning();
  });
}

void TLKVideoCapture::CaptureSessionStop() {
  service_.dispatch().runOnSerialQueue([weak = weak_from_this()] {
    const auto self = weak.lock();
    if (!self) return;
    std::lock_guard lock(self->lock_);
    // Stopping a missing or already stopped session does nothing.
    if (!self->captureSession_ || !self->captureSession_->isRunning()) return;
    TLK_LOG(self->service_.logger(), TLKLogLevelInfo, "video capture session stop...");
    self->captureSession_->stopRunning();
  });
}

void TLKVideoCapture::CaptureSessionDestroy() {
  service_.dispatch().runOnSerialQueue([weak = weak_from_this()] {
    const auto self = weak.lock();
    if (!self) return;
    std::lock_guard lock(self->lock_);
    if (!self->captureSession_) return;
    self->captureSession_->stopRunning();
    if (self->videoDataOutput_) {
      // The delegate is detached before the output is removed, so this session stops calling
      // didOutputSampleBuffer before it is dismantled.
      self->videoDataOutput_->setSampleBufferDelegate({}, nullptr);
      self->captureSession_->removeOutput(self->videoDataOutput_);
    }
    if (self->videoDeviceInput_) self->captureSession_->removeInput(self->videoDeviceInput_);
    // After these resets a later CaptureSessionCreate builds a fresh session; preset_, position_,
    // frameRate_ and mirror_ are kept.
    self->videoDataOutput_.reset();
    self->videoDeviceInput_.reset();
    self->captureSession_.reset();
  });
}

void TLKVideoCapture::setPreset(std::string preset) {
  service_.dispatch().runOnSerialQueue([weak = weak_from_this(), preset = std::move(preset)] {
    const auto self = weak.lock();
    if (!self) return;
    std::lock_guard lock(self->lock_);
    // Without a session only preset_ changes, and the next CaptureSessionCreate applies it. The
    // helper may store a lower or fallback preset than the one asked for, which is why the log
    // prints preset_.
    if (preset == self->preset_) return;
    self->preset_ = preset;
    if (self->captureSession_ && self->SetCaptureSessionPresetLocked(preset)) {
      TLK_LOG(self->service_.logger(), TLKLogLevelInfo, "success set capture session preset to: %@",
              self->preset_);
    }
  });
}

void TLKVideoCapture::setPosition(int64_t position) {
  service_.dispatch().runOnSerialQueue([weak = weak_from_this(), position] {
    const auto self = weak.lock();
    if (!self) return;
    std::lock_guard lock(self->lock_);
    // Without a session only position_ changes; the next CaptureSessionCreate opens the camera at
    // that position.
    if (position == self->position_) return;
    self->position_ = position;
    if (self->captureSession_ && self->SetCameraPositionLocked(position)) {
      TLK_LOG(self->service_.logger(), TLKLogLevelInfo, "success set camera position to: %ld", position);
    }
  });
}

void TLKVideoCapture::setFrameRate(int32_t frameRate) {
  service_.dispatch().runOnSerialQueue([weak = weak_from_this(), frameRate] {
    const auto self = weak.lock();
    if (!self) return;
    std::lock_guard lock(self->lock_);
    if (frameRate == self->frameRate_) return;
    self->frameRate_ = frameRate;
    if (self->captureSession_ && self->SetCaptureFrameRateLocked(frameRate)) {
      // Once a new rate is applied, the pressure divisor goes back to 1, so the rate runs
      // unreduced until the next pressure check lowers it again. If the device refuses the rate,
      // frameRate_ still keeps the new value and the divisor is left as it was.
      self->reduceFrameRateForPressureState_ = 1;
      TLK_LOG(self->service_.logger(), TLKLogLevelInfo, "success set capture frame rate to: %d", frameRate);
    }
  });
}

void TLKVideoCapture::setMirror(bool mirror) {
  service_.dispatch().runOnSerialQueue([weak = weak_from_this(), mirror] {
    const auto self = weak.lock();
    if (!self) return;
    std::lock_guard lock(self->lock_);
    if (!self->videoDataOutput_) return;
    auto& connection = self->videoDataOutput_->connection();
    // A request made with no output, without mirroring support or on the back camera is dropped
    // and mirror_ keeps its old value. For example, setMirror(true) on the back camera changes
    // nothing, and a later switch to the front camera uses the earlier mirror_.
    if (!connection.isVideoMirroringSupported() || self->position_ != CaptureDevicePositionFront) return;
    self->mirror_ = mirror;
    connection.setVideoMirrored(mirror);
  });
}

void TLKVideoCapture::setDelegate(std::weak_ptr<TLKVideoCaptureDelegate> delegate) {
  // A lock separate from lock_ lets the capture queue read the delegate for each frame without
  // waiting on configuration work.
  std::lock_guard lock(delegateLock_);
  delegate_ = std::move(delegate);
}

void TLKVideoCapture::handleCaptureRuntimeError(const std::string& error) {
  // The three handlers run on the caller's thread, not as queued tasks. lock_ is recursive, so
  // describeLocked can be called while it is held.
  std::lock_guard lock(lock_);
  TLK_LOG(service_.logger(), TLKLogLevelInfo,
          "CaptureSessionRuntimeError:%@  current captureSession:%@ deviceInput:%@", error, describeLocked(),
          videoDeviceInput_ ? videoDeviceInput_->device()->uniqueID() : "(null)");
}

void TLKVideoCapture::handleCaptureInterrupted(const std::string& reason) {
  std::lock_guard lock(lock_);
  TLK_LOG(service_.logger(), TLKLogLevelInfo,
          "handleCaptureInterrupted:%@  current captureSession:%@ deviceInput:%@", reason, describeLocked(),
          videoDeviceInput_ ? videoDeviceInput_->device()->uniqueID() : "(null)");
}

void TLKVideoCapture::handleCaptureInterruptionEnded(const std::string& reason) {
  std::lock_guard lock(lock_);
  TLK_LOG(service_.logger(), TLKLogLevelInfo,
          "handleCaptureInterruptionEnded:%@  current captureSession:%@ deviceInput:%@", reason,
          describeLocked(), videoDeviceInput_ ? videoDeviceInput_->device()->uniqueID() : "(null)");
  // After an interruption the session may report a preset other than preset_. The stored one is
  // reapplied, though the helper can still lower it to the device's best or fall back to High.
  if (!captureSession_) return;
  const std::string current = captureSession_->sessionPreset();
  if (current == preset_) return;
  TLK_LOG(service_.logger(), TLKLogLevelInfo, "session preset:%@ != _preset:%@", current, preset_);
  if (SetCaptureSessionPresetLocked(preset_)) {
    TLK_LOG(service_.logger(), TLKLogLevelInfo,
            "success reset capture session preset to: %@ after interruption", preset_);
  }
}

// Needs lock_ held by the caller; it reads captureSession_ directly.
std::string TLKVideoCapture::describeLocked() const {
  if (!captureSession_) return "(null)";
  return std::string("session preset:") + captureSession_->sessionPreset() +
         (captureSession_->isRunning() ? " running" : " stopped");
}

std::string TLKVideoCapture::preset() const {
  std::lock_guard lock(lock_);
  return preset_;
}
int64_t TLKVideoCapture::position() const {
  std::lock_guard lock(lock_);
  return position_;
}
int32_t TLKVideoCapture::frameRate() const {
  std::lock_guard lock(lock_);
  return frameRate_;
}
bool TLKVideoCapture::mirror() const {
  std::lock_guard lock(lock_);
  return mirror_;
}
int32_t TLKVideoCapture::reduceFrameRateForPressureState() const {
  std::lock_guard lock(lock_);
  return reduceFrameRateForPressureState_;
}
double TLKVideoCapture::cameraFrameRate() const {
  std::lock_guard lock(lock_);
  // Reads the rate from the device that is now attached, not frameRate_, so a pressure divisor or
  // a refused rate shows up here.
  return videoDeviceInput_ ? videoDeviceInput_->device()->frameRate() : 0;
}
bool TLKVideoCapture::isRunning() const {
  std::lock_guard lock(lock_);
  return captureSession_ && captureSession_->isRunning();
}
std::shared_ptr<CaptureSession> TLKVideoCapture::captureSession() const {
  std::lock_guard lock(lock_);
  return captureSession_;
}

}  // namespace tlk
