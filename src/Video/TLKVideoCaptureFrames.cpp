/*
 * Handles the camera callbacks on the capture queue. Each delivered picture gets a fresh frame
 * context flagged for front camera and orientation, and only valid, non-empty NV12 full-range
 * pictures of the session's output size reach the delegate. Delivered and dropped frames share
 * framesCount_, and when a delivered frame brings it to a multiple of kPressureCheckFrames, the
 * system pressure level sets a frame-rate divisor of 1, 2 or 3. Drops are recorded as distinct
 * wall-clock seconds; five of them within ten seconds under Serious or worse pressure lower
 * frameRate_ by a third through setFrameRate.
 */
#include <algorithm>

#include "Runtime/Random.h"
#include "Transport/TLKSdwan.h"
#include "Video/TLKVideoCapture.h"

namespace tlk {

using namespace camera;

namespace {

// Camera-orientation field of the frame context for a connection orientation 1 to 4.
uint16_t contextCameraOrientation(int64_t orientation) {
  // Portrait and any value not listed give 0.
  switch (orientation) {
    case CaptureVideoOrientationPortraitUpsideDown:
      return 32;
    case CaptureVideoOrientationLandscapeRight:
      return 96;
    case CaptureVideoOrientationLandscapeLeft:
      return 64;
    default:
      return 0;
  }
}

// Bad pictures are reported once and then once in this many.
constexpr int64_t kBadPictureLogEvery = 30;

}  // namespace

// With no session there are no expected dimensions, so every picture is rejected.
bool TLKVideoCapture::isExpectedPicture(const CaptureSample& sample) {
  const auto& picture = *sample.imageBuffer;
  std::optional<Dimensions> expected;
  {
    std::lock_guard lock(lock_);
    if (captureSession_) expected = captureSession_->outputDimensions();
  }
  const bool formatOk = picture.pixelFormat() == codec::PixelFormat::NV12FullRange;
  const bool sizeOk = expected && picture.width() == expected->width && picture.height() == expected->height;
  if (formatOk && sizeOk) return true;
  // Post-increment: the first bad picture (count 0) is logged, then the 31st, the 61st and so on.
  if (badPictures_++ % kBadPictureLogEvery == 0) {
    TLK_LOG(service_.logger(), TLKLogLevelWarning,
            "drop camera picture %dx%d format:%@, expected %dx%d 420f (total:%lld)", picture.width(),
            picture.height(), codec::fourCCString(uint32_t(picture.pixelFormat())),
            expected ? expected->width : 0, expected ? expected->height : 0, badPictures_);
  }
  return false;
}

void TLKVideoCapture::didOutputSampleBuffer(const CaptureSample& sample, CaptureConnection& /*connection*/) {
  auto context = std::make_shared<TLKVideoFrameContext>();
  int64_t position;
  {
    std::lock_guard lock(lock_);
    // Only the position is read under lock_; the picture itself is handled without it.
    position = position_;
  }
  if (position == CaptureDevicePositionFront) context->setFlag(TLKVideoFrameFrontCamera);
  if (cameraOrientation_ >= 1 && cameraOrientation_ <= 4) {
    // Portrait writes 0, which the context's rule takes for a device orientation: harmless, the
    // context is fresh.
    context->setFlag(contextCameraOrientation(cameraOrientation_));
  }

  // Invalid or empty samples still count towards framesCaptured_ and framesCount_ below.
  if (!sample.isValid) {
    TLK_LOG(service_.logger(), TLKLogLevelWarning, "invalid sample buffer.");
  } else if (sample.numSamples() == 0) {
    TLK_LOG(service_.logger(), TLKLogLevelWarning, "capture sampleBuffer with samples number is 0 ***** ");
  } else if (isExpectedPicture(sample)) {
    std::shared_ptr<TLKVideoCaptureDelegate> delegate;
    {
      std::lock_guard lock(delegateLock_);
      delegate = delegate_.lock();
    }
    // The delegate runs outside delegateLock_, so it may call setDelegate without deadlocking.
    if (delegate) delegate->onNewVideoCaptureData(sample, context);
  }

  ++framesCaptured_;
  // Drops also advance framesCount_, so a drop that lands the count on a multiple skips that check
  // until a delivered frame lands on the next one.
  if (++framesCount_ % kPressureCheckFrames == 0) checkSystemPressure();
}

void TLKVideoCapture::checkSystemPressure() {
  std::lock_guard lock(lock_);
  if (!videoDeviceInput_) return;
  const SystemPressureState state = videoDeviceInput_->device()->systemPressureState();
  const char* level = systemPressureLevelName(state.level);
  TLKLogger& logger = service_.logger();
  int32_t divisor = 1;
  // Example with frameRate_ 30: Serious sets divisor 2 and 15 fps, Critical or Shutdown divisor 3
  // and 10 fps, and Nominal or Fair returns to 30 if it was reduced. At Serious or above the
  // warning is logged on each check, even when the divisor is unchanged.
  switch (state.level) {
    case SystemPressureLevel::Nominal:
    case SystemPressureLevel::Fair:
      if (reduceFrameRateForPressureState_ > 1) {
        reduceFrameRateForPressureState_ = 1;
        reapplyFrameRateLocked();
        TLK_LOG(logger, TLKLogLevelWarning,
                "AVCaptureSystemPressureState level:%@ factors:%d restore frameRate to %d", level,
                state.factors, frameRate_);
      }
      return;
    case SystemPressureLevel::Serious:
      divisor = 2;
      break;
    case SystemPressureLevel::Critical:
    case SystemPressureLevel::Shutdown:
      divisor = 3;
      break;
  }
  if (reduceFrameRateForPressureState_ != divisor) {
    reduceFrameRateForPressureState_ = divisor;
    reapplyFrameRateLocked();
  }
  TLK_LOG(logger, TLKLogLevelWarning,
          "AVCaptureSystemPressureState level:%@ factors:%d reduce frameRate to %d", level, state.factors,
          std::max(1, frameRate_ / divisor));
}

void TLKVideoCapture::didDropSampleBuffer(DropReason reason, CaptureConnection& /*connection*/) {
  ++framesDropped_;
  ++framesCount_;
  recordDropSecond(reason);
}

void TLKVideoCapture::recordDropSecond(DropReason reason) {
  TLKLogger& logger = service_.logger();
  const char* why = dropReasonName(reason);
  const int64_t t = service_.runtime().clock().wallMs() / 1000;
  // slot_ collects up to five distinct seconds with drops. The first drop of a new second is
  // logged, and later drops in the same second are logged at random about once in 20.
  if (slotCount_ == 0) {
    TLK_LOG(logger, TLKLogLevelInfo, "drop sample buffer. reason: %@ total:%d", why, framesDropped_.load());
    slot_[0] = t;
    slotCount_ = 1;
    return;
  }
  if (t == slot_[size_t(slotCount_ - 1)]) {
    if (service_.runtime().random().oneIn(20)) {
      TLK_LOG(logger, TLKLogLevelInfo, "drop sample buffer. (1/20) reason: %@ total:%d", why,
              framesDropped_.load());
    }
    return;
  }
  TLK_LOG(logger, TLKLogLevelInfo, "drop sample buffer. reason: %@ total:%d", why, framesDropped_.load());
  slot_[size_t(slotCount_++)] = t;
  if (slotCount_ < int32_t(slot_.size())) return;

  // Five distinct seconds spanning at most 9 seconds, such as 100, 102, 105, 107 and 109, count as
  // drops in five seconds within ten.
  if (slot_[4] - slot_[0] <= 9) {
    std::unique_lock lock(lock_);
    const SystemPressureState state =
        videoDeviceInput_ ? videoDeviceInput_->device()->systemPressureState() : SystemPressureState{};
    const int32_t frameRate = frameRate_;
    // The lock is released before logging and setFrameRate, which only queues a task.
    lock.unlock();
    if (state.level == SystemPressureLevel::Nominal || state.level == SystemPressureLevel::Fair) {
      TLK_LOG(logger, TLKLogLevelInfo,
              "drop sample 多次，但AVCaptureSystemPressureState并不严重，无须调整帧率");
    } else {
      TLK_LOG(logger, TLKLogLevelWarning, "AVCaptureSystemPressureState level:%@ factors:%d",
              systemPressureLevelName(state.level), state.factors);
      if (frameRate >= 16) {
        // A third is taken off rates of 16 and above: 30 becomes 20, 24 becomes 16, 16 becomes 11;
        // 15 and below are left alone.
        const int32_t lowered = frameRate - frameRate / 3;
        TLK_LOG(logger, TLKLogLevelWarning, "前10秒中，有5秒有dropSample，帧率由%d降到%d", frameRate,
                lowered);
        // The new rate is applied later on the serial queue, and applying it resets the pressure
        // divisor to 1.
        setFrameRate(lowered);
      }
    }
  }
  // The window is cleared after each fifth second whatever the outcome, so a new count starts with
  // the next drop.
  slot_ = {};
  slotCount_ = 0;
}

}  // namespace tlk
