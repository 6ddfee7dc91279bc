#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "Platform/Codec/CodecTypes.h"
#include "Platform/Codec/PixelBuffer.h"
#include "Platform/Codec/SampleBuffer.h"

namespace tlk::codec {

enum class ProfileLevel { H264HighAutoLevel, HEVCMainAutoLevel };
enum class H264EntropyMode { CAVLC, CABAC };

// At most `bytes` within any `seconds`.
struct DataRateLimit {
  int64_t bytes = 0;
  double seconds = 0;
  bool operator==(const DataRateLimit&) const = default;
};

enum EncodeInfoFlags : uint32_t {
  kEncodeInfoNone = 0,
  kEncodeInfoFrameDropped = 1u << 1,
};

// One call per submitted frame, with the reference given at submission. A frame the encoder dropped
// comes with kEncodeInfoFrameDropped and a sample without data.
using CompressionOutputCallback =
    std::function<void(Status status, uint32_t infoFlags, std::shared_ptr<SampleBuffer> sample,
                       std::shared_ptr<void> frameReference)>;

// A video encoder for one size and codec. Output samples hold length-prefixed NAL units (4-byte
// big-endian lengths) without parameter sets; those are in the sample's format description.
// Not thread-safe: the owner serialises calls.
class CompressionSession {
 public:
  virtual ~CompressionSession() = default;

  virtual Status setAverageBitRate(int64_t bitsPerSecond) = 0;
  virtual Status setDataRateLimits(std::span<const DataRateLimit> limits) = 0;
  virtual Status setExpectedFrameRate(double framesPerSecond) = 0;
  virtual Status setMaxKeyFrameIntervalDuration(double seconds) = 0;
  virtual Status setProfileLevel(ProfileLevel profileLevel) = 0;
  virtual Status setH264EntropyMode(H264EntropyMode mode) = 0;
  virtual Status setAllowFrameReordering(bool allow) = 0;

  // Pictures of any size are scaled to the session's size. The output callback may run before this
  // returns, on the calling thread.
  virtual Status encodeFrame(const std::shared_ptr<PixelBuffer>& picture, MediaTime presentationTime,
                             MediaTime duration, bool forceKeyFrame,
                             std::shared_ptr<void> frameReference) = 0;
  // Delivers the output of every frame submitted so far.
  virtual Status completeFrames() = 0;
  // After this every call fails with kCodecInvalidSessionErr; pending frames are dropped silently.
  virtual void invalidate() = 0;
};

}  // namespace tlk::codec
