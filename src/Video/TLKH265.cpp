/*
 * Wraps an encoder and a decoder session from a codec factory. Settings and sessions are guarded
 * by lock_, the delegate by delegateLock_, and the forced-key-frame flag by keyFrameLock_.
 * isPause_ is set without lock_, and setters touch a live session only while it is false. Entering
 * the background only sets it, while entering the foreground also flags both sessions for
 * invalidation. Results meant for the delegate or error handler are gathered into an Outbox under
 * lock_ and passed to deliver after the lock is released.
 */
#include "Video/TLKH265.h"

#include "Video/TLKH265RateControl.h"

namespace tlk {

namespace {
constexpr int64_t kForceIFrameIntervalMs = 1000;
}

// lastForceIFrameMs_ starts 10 s back, so the first forceIFrame passes the 1000 ms check. A
// background query, when given, runs on the main queue and writes isPause_ through the task's own
// copy of that handle, not through this.
TLKH265::TLKH265(TLKH265Environment environment)
    : runtime_(environment.runtime),
      logger_(environment.logger),
      errorHandler_(environment.errorHandler),
      factory_(environment.codecFactory ? *environment.codecFactory : codec::VideoCodecFactory::standard()),
      lastForceIFrameMs_(environment.runtime.clock().monotonicMs() - 10'000) {
  if (environment.isApplicationInBackground) {
    runtime_.mainQueue().async(
        [pause = isPause_, inBackground = std::move(environment.isApplicationInBackground)] {
          pause->store(inBackground());
        });
  }
}

// Pausing first makes setters skip the sessions before they are released under lock_.
TLKH265::~TLKH265() {
  isPause_->store(true);
  {
    std::lock_guard lock(lock_);
    compressionSession_.reset();
    decompressionSession_.reset();
    videoFormatDescription_.reset();
  }
  TLK_LOG(logger_, TLKLogLevelInfo, "dealloc: TLKH265 uid:%lld", from_);
}

void TLKH265::forceIFrame() {
  std::lock_guard lock(keyFrameLock_);
  // A request within 1000 ms of lastForceIFrameMs_ is dropped: with the last at 5000 and now at
  // 5800, the gap is 800, so no key frame is forced.
  if (runtime_.clock().monotonicMs() - lastForceIFrameMs_ > kForceIFrameIntervalMs) forceIFrame_ = true;
}

// The value is clamped for videoPreset_ and stored even when it is not applied. A live, unpaused
// session gets it only if it changed, and only after its pending frames complete. Queued callbacks
// are delivered after lock_ is released, so a delegate can call back in.
void TLKH265::setAverageBitRate(uint32_t bitsPerSecond) {
  Outbox outbox;
  {
    std::lock_guard lock(lock_);
    const uint32_t value = TLKClampAverageBitRate(bitsPerSecond, videoPreset_);
    const bool apply = compressionSession_ && value != averageBitRate_ && !isPause_->load();
    averageBitRate_ = value;
    if (apply) {
      checkStatus(compressionSession_->completeFrames(), "VTCompressionSessionCompleteFrames");
      setBitRatePropertiesLocked();
    }
    outbox = takeOutboxLocked();
  }
  deliver(std::move(outbox));
}

void TLKH265::setExpectedFrameRate(uint32_t framesPerSecond) {
  Outbox outbox;
  {
    std::lock_guard lock(lock_);
    expectedFrameRate_ = framesPerSecond;
    if (compressionSession_ && !isPause_->load()) {
      checkStatus(compressionSession_->completeFrames(), "VTCompressionSessionCompleteFrames");
      checkStatus(compressionSession_->setExpectedFrameRate(framesPerSecond),
                  "VTSessionSetProperty ExpectedFrameRate");
    }
    outbox = takeOutboxLocked();
  }
  deliver(std::move(outbox));
}

void TLKH265::setMaxKeyFrameInterval(uint32_t seconds) {
  Outbox outbox;
  {
    std::lock_guard lock(lock_);
    maxKeyFrameInterval_ = seconds;
    if (compressionSession_ && !isPause_->load()) {
      checkStatus(compressionSession_->completeFrames(), "VTCompressionSessionCompleteFrames");
      checkStatus(compressionSession_->setMaxKeyFrameIntervalDuration(seconds),
                  "VTSessionSetProperty MaxKeyFrameIntervalDuration");
    }
    outbox = takeOutboxLocked();
  }
  deliver(std::move(outbox));
}

uint32_t TLKH265::averageBitRate() const {
  std::lock_guard lock(lock_);
  return averageBitRate_;
}

uint32_t TLKH265::expectedFrameRate() const {
  std::lock_guard lock(lock_);
  return expectedFrameRate_;
}

uint32_t TLKH265::maxKeyFrameInterval() const {
  std::lock_guard lock(lock_);
  return maxKeyFrameInterval_;
}

void TLKH265::setVideoPreset(int64_t videoPreset) {
  std::lock_guard lock(lock_);
  videoPreset_ = videoPreset;
}

int64_t TLKH265::videoPreset() const {
  std::lock_guard lock(lock_);
  return videoPreset_;
}

void TLKH265::setH264Preferred(bool h264Preferred) {
  std::lock_guard lock(lock_);
  h264Preferred_ = h264Preferred;
}

bool TLKH265::h264Preferred() const {
  std::lock_guard lock(lock_);
  return h264Preferred_;
}

void TLKH265::setFrom(int64_t uid) {
  std::lock_guard lock(lock_);
  from_ = uid;
}

int64_t TLKH265::from() const {
  std::lock_guard lock(lock_);
  return from_;
}

void TLKH265::setDelegate(std::weak_ptr<TLKH265Delegate> delegate) {
  std::lock_guard lock(delegateLock_);
  delegate_ = std::move(delegate);
}

std::shared_ptr<TLKH265Delegate> TLKH265::delegate() const {
  std::lock_guard lock(delegateLock_);
  return delegate_.lock();
}

codec::CodecType TLKH265::codecEnc() const {
  std::lock_guard lock(lock_);
  return codecEnc_;
}

codec::CodecType TLKH265::codecDec() const {
  std::lock_guard lock(lock_);
  return codecDec_;
}

void TLKH265::handleEnterBackground() {
  TLK_LOG(logger_, TLKLogLevelInfo, "handleEnterBackground uid:%lld", from());
  isPause_->store(true);
}

// Both sessions are marked for rebuilding before the pause is lifted.
void TLKH265::handleEnterForeground() {
  TLK_LOG(logger_, TLKLogLevelInfo, "handleEnterForeground uid:%lld", from());
  shouldInvalidateCompression_.store(true);
  shouldInvalidateDecompression_.store(true);
  isPause_->store(false);
}

void TLKH265::invalidate() {
  std::lock_guard lock(lock_);
  invalidateCompressionSessionLocked();
  invalidateDecompressionSessionLocked();
}

void TLKH265::invalidateCompressionSession() {
  std::lock_guard lock(lock_);
  invalidateCompressionSessionLocked();
}

void TLKH265::invalidateDecompressionSession() {
  std::lock_guard lock(lock_);
  invalidateDecompressionSessionLocked();
}

void TLKH265::invalidateCompressionSessionLocked() {
  if (!compressionSession_) return;
  compressionSession_->invalidate();
  compressionSession_.reset();
  TLK_LOG(logger_, TLKLogLevelInfo, "compressionSession invalidated uid:%lld", from_);
}

// The format description is dropped even when no decompression session exists.
void TLKH265::invalidateDecompressionSessionLocked() {
  if (decompressionSession_) {
    decompressionSession_->invalidate();
    decompressionSession_.reset();
    TLK_LOG(logger_, TLKLogLevelInfo, "decompressionSession invalidated uid:%lld", from_);
  }
  videoFormatDescription_.reset();
}

bool TLKH265::isInvalidated() const {
  std::lock_guard lock(lock_);
  return !compressionSession_ && !decompressionSession_;
}

// Probes for a 3840x2160 encoder; any answer other than no encoder counts as support.
bool TLKH265::isVideoCodecTypeHevcSupported() {
  return factory_.isEncoderSupported(codec::CodecType::HEVC, 3840, 2160) != codec::kCodecNoEncoderErr;
}

bool TLKH265::isDeviceSupported() {
  return factory_.isDecoderSupported(codec::CodecType::HEVC);
}

void TLKH265::checkStatus(codec::Status status, const char* label) {
  if (status != codec::kCodecNoErr)
    TLK_LOG(logger_, TLKLogLevelError, "%@: Error status = %i", label, status);
}

// Runs outside lock_ in a fixed order: format change, error reports, encoded frames, then decoded
// pictures. The delegate is looked up again for each item, so a delegate released during delivery
// gets none of the rest.
void TLKH265::deliver(Outbox outbox) {
  if (outbox.formatChange) {
    if (auto target = delegate())
      target->onVideoFormatChange(outbox.formatChange->first, outbox.formatChange->second);
  }
  // Each report is a member function called on errorHandler_.
  for (auto report : outbox.reports) (errorHandler_.*report)();
  for (auto& [frame, context] : outbox.encoded) {
    if (auto target = delegate()) target->encodeOutput(*this, frame, context);
  }
  for (auto& [picture, context] : outbox.decoded) {
    if (auto target = delegate()) target->decodeOutput(*this, picture, context);
  }
}

}  // namespace tlk
