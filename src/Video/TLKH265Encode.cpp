/*
 * Encodes captured pictures and turns the encoder's output into wire frames. encode takes lock_
 * and picks the encoded size from the bit rate; when that size moves it rebuilds the compression
 * session and queues a format change. It then consumes a pending forced key frame and submits the
 * picture. compressionOutput filters the session's results and frames them through
 * naluFrameOfSampleBufferLocked, which puts parameter sets in front of key frames. Frames, format
 * changes and error reports leave through deliver after the lock is released.
 */
#include "Video/TLKH265.h"
#include "Video/TLKH265RateControl.h"
#include "Video/TLKNaluFrame.h"

namespace tlk {

using codec::CodecType;

void TLKH265::encode(const std::shared_ptr<codec::PixelBuffer>& picture, const Context& context) {
  if (isPause_->load()) {
    TLK_LOG(logger_, TLKLogLevelInfo, "encoder isPaused for background");
    return;
  }
  if (!picture) {
    TLK_LOG(logger_, TLKLogLevelWarning, "encode without picture uid:%lld", from());
    return;
  }
  Outbox outbox;
  {
    std::lock_guard lock(lock_);
    if (shouldInvalidateCompression_.exchange(false)) invalidateCompressionSessionLocked();

    const auto fps = int32_t(expectedFrameRate_);
    // Time is counted in frames at timescale fps: at 30 fps frame 45 is stamped 45/30 = 1.5 s and
    // lasts 1/30 s. The counter advances even when the picture is not submitted.
    const codec::MediaTime presentationTime{enc_frame_id_++, fps};
    const codec::MediaTime duration{1, fps};

    // Example: 1280x720 at 400,000 bit/s with lastWidth_ 0 gives 480x264, since 720 * 480 / 1280 =
    // 270, rounded down to a multiple of 8.
    const TLKEncodedSize size =
        TLKEncodedSizeForBitRate(picture->width(), picture->height(), averageBitRate_, lastWidth_);
    // Also true on the first picture of nonzero width, since lastWidth_ starts at 0. lastWidth_
    // changes only when a session is created, so a failed creation repeats the change on the next
    // picture.
    if (size.width != lastWidth_ || size.height != lastHeight_) {
      invalidateCompressionSessionLocked();
      TLKVideoFormat format;
      format.setSize({double(size.width), double(size.height)});
      format.setH264Preferred(h264Preferred_);
      outbox_.formatChange.emplace(format, context);
    }

    // A missing session (first picture, size change, restart or invalidation) is built here. If
    // that fails the picture is dropped and a forced key frame stays pending.
    if (compressionSession_ || createCompressionSessionLocked(size.width, size.height)) {
      bool force = false;
      {
        // keyFrameLock_ nests inside lock_, while forceIFrame takes only keyFrameLock_, so a
        // request can arrive during an encode. The flag is cleared and time-stamped only when it
        // goes out with a frame.
        std::lock_guard keyLock(keyFrameLock_);
        force = forceIFrame_;
        if (force) {
          forceIFrame_ = false;
          lastForceIFrameMs_ = runtime_.clock().monotonicMs();
        }
      }
      const codec::Status status =
          compressionSession_->encodeFrame(picture, presentationTime, duration, force, context);
      if (status != codec::kCodecNoErr) {
        checkStatus(status, "VTCompressionSessionEncodeFrame");
        countEncodeFailureLocked();
      } else {
        enc_fail_count_ = 0;
        encCreateCount_ = 0;
      }
    }
    outbox = takeOutboxLocked();
  }
  deliver(std::move(outbox));
}

bool TLKH265::createCompressionSessionLocked(int32_t width, int32_t height) {
  auto output = [this](codec::Status status, uint32_t infoFlags, std::shared_ptr<codec::SampleBuffer> sample,
                       std::shared_ptr<void> reference) {
    compressionOutput(status, infoFlags, sample, std::static_pointer_cast<TLKVideoFrameContext>(reference));
  };
  const auto bitRate = int64_t(averageBitRate_);
  // HEVC first unless H.264 is preferred; a failed HEVC session falls through to H.264. codecEnc_
  // names the codec being tried, so after a fallback it reads H264.
  if (isVideoCodecTypeHevcSupported() && !h264Preferred_) {
    TLK_LOG(logger_, TLKLogLevelInfo, "create hevc with width:%d height:%d bitrate:%d", width, height,
            bitRate);
    codecEnc_ = CodecType::HEVC;
    auto made = factory_.createCompressionSession(width, height, CodecType::HEVC, output);
    if (made.ok()) {
      compressionSession_ = std::move(made.value);
    } else {
      TLK_LOG(logger_, TLKLogLevelWarning,
              "VTCompressionSessionCreate for h265 fail，status=%d, width=%d height=%d", made.status, width,
              height);
      TLK_LOG(logger_, TLKLogLevelWarning, "try h264...");
    }
  }
  if (!compressionSession_) {
    TLK_LOG(logger_, TLKLogLevelInfo, "create h264 with width:%d height:%d bitrate:%d", width, height,
            bitRate);
    codecEnc_ = CodecType::H264;
    auto made = factory_.createCompressionSession(width, height, CodecType::H264, output);
    if (!made.ok()) {
      TLK_LOG(logger_, TLKLogLevelError,
              "VTCompressionSessionCreate for h264 fail，status=%d, width=%d height=%d", made.status, width,
              height);
      outbox_.reports.push_back(&PXSystemErrorHandler::reportEncodeCreateError);
      return false;
    }
    compressionSession_ = std::move(made.value);
  }
  // The size is recorded only now, so encode's comparison always refers to a session that was
  // built.
  ++encCreateCount_;
  lastWidth_ = width;
  lastHeight_ = height;
  setEncoderPropertiesLocked();
  return true;
}

void TLKH265::setBitRatePropertiesLocked() {
  // Example: at 400,000 bit/s the limits are 57,142 bytes over one second and 100,000 over two.
  checkStatus(compressionSession_->setAverageBitRate(averageBitRate_), "VTSessionSetProperty AverageBitRate");
  // Bytes per window: a seventh of the bit rate over one second, a quarter over two.
  const codec::DataRateLimit limits[] = {{int64_t(averageBitRate_ / 7), 1.0},
                                         {int64_t(averageBitRate_ / 4), 2.0}};
  checkStatus(compressionSession_->setDataRateLimits(limits), "VTSessionSetProperty DataRateLimits");
}

void TLKH265::setEncoderPropertiesLocked() {
  setBitRatePropertiesLocked();
  checkStatus(compressionSession_->setExpectedFrameRate(expectedFrameRate_),
              "VTSessionSetProperty ExpectedFrameRate");
  checkStatus(compressionSession_->setMaxKeyFrameIntervalDuration(maxKeyFrameInterval_),
              "VTSessionSetProperty MaxKeyFrameIntervalDuration");
  const bool h264 = codecEnc_ == CodecType::H264;
  checkStatus(compressionSession_->setProfileLevel(h264 ? codec::ProfileLevel::H264HighAutoLevel
                                                        : codec::ProfileLevel::HEVCMainAutoLevel),
              "VTSessionSetProperty ProfileLevel");
  if (h264) {
    checkStatus(compressionSession_->setH264EntropyMode(codec::H264EntropyMode::CABAC),
                "VTSessionSetProperty H264EntropyMode");
  }
  // Without reordering, frames leave the encoder in the order they were submitted.
  checkStatus(compressionSession_->setAllowFrameReordering(false),
              "VTSessionSetProperty AllowFrameReordering");
}

void TLKH265::countEncodeFailureLocked() {
  // Counter values 0 to 29 only count. The 31st consecutive failure drops the session, which
  // encode rebuilds on the next picture.
  if (enc_fail_count_++ < 30) return;
  TLK_LOG(logger_, TLKLogLevelWarning, "restart compressionSession for fail many times");
  invalidateCompressionSessionLocked();
  enc_fail_count_ = 0;
  // Only once a rebuilt encoder has failed too is the failure the application's business.
  if (encCreateCount_ >= 2) outbox_.reports.push_back(&PXSystemErrorHandler::reportEncodeError);
}

void TLKH265::compressionOutput(codec::Status status, uint32_t infoFlags,
                                const std::shared_ptr<codec::SampleBuffer>& sample, Context context) {
  // Errors, missing samples, dropped frames and unready data produce no output, so their contexts
  // never reach the delegate.
  if (status != codec::kCodecNoErr) {
    TLK_LOG(logger_, TLKLogLevelWarning, "compressionOutputCallback failed, status=%d uid:%lld", status,
            from_);
    return;
  }
  if (!sample) {
    TLK_LOG(logger_, TLKLogLevelWarning, "sampleBuffer==NULL uid:%lld", from_);
    return;
  }
  if (infoFlags & codec::kEncodeInfoFrameDropped) {
    TLK_LOG(logger_, TLKLogLevelInfo, "frame dropped. uid:%lld", from_);
    return;
  }
  if (!sample->dataIsReady()) {
    TLK_LOG(logger_, TLKLogLevelWarning, "compressionOuput data is not ready uid:%lld", from_);
    return;
  }
  // Waits in outbox_ until encode next takes the outbox.
  auto frame = naluFrameOfSampleBufferLocked(*sample, context.get());
  outbox_.encoded.emplace_back(std::move(frame), std::move(context));
}

std::vector<uint8_t> TLKH265::naluFrameOfSampleBuffer(const codec::SampleBuffer& sample,
                                                      TLKVideoFrameContext* context) {
  std::lock_guard lock(lock_);
  return naluFrameOfSampleBufferLocked(sample, context);
}

std::vector<uint8_t> TLKH265::naluFrameOfSampleBufferLocked(const codec::SampleBuffer& sample,
                                                            TLKVideoFrameContext* context) {
  std::vector<uint8_t> frame;
  // Room for a key frame's parameter sets beyond the sample's own bytes.
  frame.reserve(sample.totalSampleSize() + 256);
  // A sample that depends on no other frame is a key frame: it is marked in context and gets its
  // parameter sets in front.
  if (!sample.dependsOnOthers()) {
    if (context) context->setFlag(TLKVideoFrameIFrame);
    const auto& format = sample.formatDescription();
    if (!format) {
      TLK_LOG(logger_, TLKLogLevelWarning, "CMSampleBufferGetFormatDescription get NULL");
    } else if (codecEnc_ == CodecType::H264 || codecEnc_ == CodecType::HEVC) {
      const bool h264 = codecEnc_ == CodecType::H264;
      auto setAt = [&](size_t index, std::span<const uint8_t>* set, size_t* count) {
        return h264 ? format->getH264ParameterSetAtIndex(index, set, count)
                    : format->getHEVCParameterSetAtIndex(index, set, count);
      };
      const char* query = h264 ? "CMVideoFormatDescriptionGetH264ParameterSetAtIndex"
                               : "CMVideoFormatDescriptionGetHEVCParameterSetAtIndex";
      size_t count = 0;
      // Index 0 with a null set asks only for the count; a failed count is reported and writes no
      // sets.
      if (codec::Status status = setAt(0, nullptr, &count); status != codec::kCodecNoErr) {
        checkStatus(status, query);
        count = 0;
      }
      for (size_t i = 0; i < count; ++i) {
        std::span<const uint8_t> set;
        // An unreadable set is reported and skipped; the others are still written, each behind its
        // own 4-byte big-endian length.
        if (codec::Status status = setAt(i, &set, nullptr); status != codec::kCodecNoErr) {
          checkStatus(status, query);
          continue;
        }
        appendUInt32BE(frame, uint32_t(set.size()));
        frame.insert(frame.end(), set.begin(), set.end());
      }
    } else {
      TLK_LOG(logger_, TLKLogLevelError, "no supported codec on the device!");
    }
  }
  if (!sample.dataIsReady()) {
    checkStatus(codec::kCodecBadDataErr, "CMBlockBufferGetDataPointer");
    return frame;
  }
  auto data = sample.dataBuffer()->dataPointer();
  frame.insert(frame.end(), data.begin(), data.end());
  return frame;
}

}  // namespace tlk
