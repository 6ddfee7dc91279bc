#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "Handlers/PXSystemErrorHandler.h"
#include "Platform/Codec/VideoCodecFactory.h"
#include "Runtime/Runtime.h"
#include "Transport/TLKLog.h"
#include "Video/TLKVideoFormat.h"
#include "Video/TLKVideoFrameContext.h"

namespace tlk {

class TLKH265;

// Receiver of a codec's outputs; every callback is optional. Called with no codec lock held.
class TLKH265Delegate {
 public:
  virtual ~TLKH265Delegate() = default;
  // One encoded frame in wire form, with the context given to `encode` (key-frame bit set as needed).
  virtual void encodeOutput(TLKH265& /*codec*/, std::span<const uint8_t> /*frame*/,
                            const std::shared_ptr<TLKVideoFrameContext>& /*context*/) {}
  // One decoded picture, null when the decoder dropped the frame.
  virtual void decodeOutput(TLKH265& /*codec*/, const std::shared_ptr<codec::PixelBuffer>& /*picture*/,
                            const std::shared_ptr<TLKVideoFrameContext>& /*context*/) {}
  virtual void onVideoFormatChange(const TLKVideoFormat& /*format*/,
                                   const std::shared_ptr<TLKVideoFrameContext>& /*context*/) {}
};

struct TLKH265Environment {
  Runtime& runtime;
  TLKLogger& logger;
  PXSystemErrorHandler& errorHandler;
  // Asked once on the main queue shortly after creation; without it the codec starts in the foreground.
  std::function<bool()> isApplicationInBackground;
  // Null: the standard (libavcodec) factory.
  codec::VideoCodecFactory* codecFactory = nullptr;
};

// H.264 / HEVC encoder and decoder for one direction of one stream: picks codec, size and rate
// control from the target bit rate, frames encoded pictures as length-prefixed NAL units with the
// parameter sets in front of key frames, and checks received frames before they reach the decoder.
// Thread-safe: one lock serialises encode, decode, rate changes and invalidation; `forceIFrame`
// takes only a second, short lock.
class TLKH265 {
 public:
  explicit TLKH265(TLKH265Environment environment);
  ~TLKH265();
  TLKH265(const TLKH265&) = delete;
  TLKH265& operator=(const TLKH265&) = delete;

  void encode(const std::shared_ptr<codec::PixelBuffer>& picture,
              const std::shared_ptr<TLKVideoFrameContext>& context);
  // `context` may be null (an unparsable header): the frame then counts as a non-key frame.
  void decode(std::span<const uint8_t> frame, const std::shared_ptr<TLKVideoFrameContext>& context);
  // The next frame becomes a key frame, unless one was forced less than a second ago.
  void forceIFrame();

  void setAverageBitRate(uint32_t bitsPerSecond);
  uint32_t averageBitRate() const;
  void setExpectedFrameRate(uint32_t framesPerSecond);
  uint32_t expectedFrameRate() const;
  void setMaxKeyFrameInterval(uint32_t seconds);
  uint32_t maxKeyFrameInterval() const;
  void setVideoPreset(int64_t videoPreset);
  int64_t videoPreset() const;
  void setH264Preferred(bool h264Preferred);
  bool h264Preferred() const;
  void setFrom(int64_t uid);
  int64_t from() const;
  void setDelegate(std::weak_ptr<TLKH265Delegate> delegate);
  std::shared_ptr<TLKH265Delegate> delegate() const;

  void handleEnterBackground();
  void handleEnterForeground();
  void invalidate();
  void invalidateCompressionSession();
  void invalidateDecompressionSession();
  bool isInvalidated() const;
  // In the background: encode and decode drop their input.
  bool isPaused() const { return isPause_->load(); }
  bool isVideoCodecTypeHevcSupported();
  // Whether HEVC streams can be decoded here (in software on this platform).
  bool isDeviceSupported();

  // Codec of the encoder in use and of the last received key frame.
  codec::CodecType codecEnc() const;
  codec::CodecType codecDec() const;

  // Wire form of an encoded sample: parameter sets (key frames only), then the sample's NAL units.
  // Marks key frames in `context` when given.
  std::vector<uint8_t> naluFrameOfSampleBuffer(const codec::SampleBuffer& sample,
                                               TLKVideoFrameContext* context);
  // Decoder input for a received frame in either framing, or null (and a log line) when refused.
  // The sample may borrow `frame`, which must outlive it. Keeps the parameter sets of key frames.
  std::shared_ptr<codec::SampleBuffer> sampleBufferOfNaluFrame(std::span<const uint8_t> frame,
                                                               const TLKVideoFrameContext* context);

 private:
  using Context = std::shared_ptr<TLKVideoFrameContext>;
  // Callbacks gathered under the lock and made after it is released.
  struct Outbox {
    std::optional<std::pair<TLKVideoFormat, Context>> formatChange;
    std::vector<void (PXSystemErrorHandler::*)()> reports;
    std::vector<std::pair<std::vector<uint8_t>, Context>> encoded;
    std::vector<std::pair<std::shared_ptr<codec::PixelBuffer>, Context>> decoded;
  };

  // Encoding (TLKH265Encode.cpp).
  bool createCompressionSessionLocked(int32_t width, int32_t height);
  void setEncoderPropertiesLocked();
  void setBitRatePropertiesLocked();
  void compressionOutput(codec::Status status, uint32_t infoFlags,
                         const std::shared_ptr<codec::SampleBuffer>& sample, Context context);
  void countEncodeFailureLocked();
  std::vector<uint8_t> naluFrameOfSampleBufferLocked(const codec::SampleBuffer& sample,
                                                     TLKVideoFrameContext* context);

  // Decoding (TLKH265Decode.cpp).
  std::shared_ptr<codec::SampleBuffer> sampleBufferOfNaluFrameLocked(std::span<const uint8_t> frame,
                                                                     const TLKVideoFrameContext* context);
  std::optional<size_t> takeParameterSetsLocked(std::span<const uint8_t> frame);
  void keepFormatDescriptionLocked(std::shared_ptr<const codec::VideoFormatDescription> format);
  bool createDecompressionSessionLocked(const std::shared_ptr<const codec::VideoFormatDescription>& format);
  void decompressionOutput(codec::Status status, std::shared_ptr<codec::PixelBuffer> picture,
                           Context context);
  void countDecodeFailureLocked();

  void invalidateCompressionSessionLocked();
  void invalidateDecompressionSessionLocked();
  void checkStatus(codec::Status status, const char* label);
  Outbox takeOutboxLocked() { return std::exchange(outbox_, {}); }
  void deliver(Outbox outbox);

  Runtime& runtime_;
  TLKLogger& logger_;
  PXSystemErrorHandler& errorHandler_;
  codec::VideoCodecFactory& factory_;

  mutable std::mutex lock_;
  std::unique_ptr<codec::CompressionSession> compressionSession_;
  std::unique_ptr<codec::DecompressionSession> decompressionSession_;
  std::shared_ptr<const codec::VideoFormatDescription> videoFormatDescription_;
  codec::CodecType codecEnc_ = codec::CodecType::None;
  codec::CodecType codecDec_ = codec::CodecType::None;
  int64_t enc_frame_id_ = 0;
  int32_t lastWidth_ = 0;
  int32_t lastHeight_ = 0;
  int32_t enc_fail_count_ = 0;
  int32_t dec_fail_count_ = 0;
  int32_t encCreateCount_ = 0;
  int32_t decCreateCount_ = 0;
  uint32_t averageBitRate_ = 400'000;
  uint32_t expectedFrameRate_ = 30;
  uint32_t maxKeyFrameInterval_ = 8;
  int64_t videoPreset_ = 0;
  bool h264Preferred_ = false;
  int64_t from_ = 0;
  Outbox outbox_;

  std::mutex keyFrameLock_;
  bool forceIFrame_ = false;
  int64_t lastForceIFrameMs_;

  // Shared with the background check queued at creation, which may run after the codec is gone.
  std::shared_ptr<std::atomic<bool>> isPause_ = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> shouldInvalidateCompression_{false};
  std::atomic<bool> shouldInvalidateDecompression_{false};

  mutable std::mutex delegateLock_;
  std::weak_ptr<TLKH265Delegate> delegate_;
};

}  // namespace tlk
