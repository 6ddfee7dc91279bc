#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "Platform/Codec/CodecTypes.h"
#include "Platform/Codec/PixelBuffer.h"
#include "Platform/Codec/SampleBuffer.h"
#include "Platform/Codec/VideoFormatDescription.h"

namespace tlk::codec {

enum DecodeInfoFlags : uint32_t {
  kDecodeInfoNone = 0,
  kDecodeInfoFrameDropped = 1u << 1,
};

// One call per decoded frame with the reference given at submission; the picture is null when the
// decoder produced none for the frame.
using DecompressionOutputCallback =
    std::function<void(Status status, uint32_t infoFlags, std::shared_ptr<PixelBuffer> picture,
                       std::shared_ptr<void> frameReference)>;

// A video decoder for one format description. Not thread-safe: the owner serialises calls.
class DecompressionSession {
 public:
  virtual ~DecompressionSession() = default;

  // Whether frames of `format` can go to this decoder without building a new one.
  virtual bool canAcceptFormatDescription(const VideoFormatDescription& format) const = 0;
  // Decodes synchronously: the output callback has run when this returns. On failure the callback
  // is not called.
  virtual Status decodeFrame(const SampleBuffer& sample, std::shared_ptr<void> frameReference) = 0;
  virtual void invalidate() = 0;
};

}  // namespace tlk::codec
