#pragma once

// Internal to the codec layer: moves pictures between our pixel buffers and libav frames.
#include "Platform/Codec/LibavSupport.h"
#include "Platform/Codec/PixelBuffer.h"

struct SwsContext;

namespace tlk::codec {

// Scales and converts pictures, keeping full-range YCbCr full range. Reuses its scaler while the
// sizes and formats stay the same. Not thread-safe: one per session.
class PixelTransfer {
 public:
  PixelTransfer() = default;
  ~PixelTransfer();
  PixelTransfer(const PixelTransfer&) = delete;
  PixelTransfer& operator=(const PixelTransfer&) = delete;

  // Fills `dst` (format, size and buffers already set, full range) from `src` of any size.
  Status transfer(const PixelBuffer& src, AVFrame& dst);
  // Fills `dst` (NV12 full range, the frame's size) from a decoded frame.
  Status transfer(const AVFrame& src, PixelBuffer& dst);

 private:
  struct Shape {
    int srcWidth, srcHeight, srcFormat, srcFullRange, dstWidth, dstHeight, dstFormat;
    bool operator==(const Shape&) const = default;
  };
  SwsContext* scalerFor(const Shape& shape);

  SwsContext* scaler_ = nullptr;
  Shape shape_{};
};

// The pixel format libav uses for one of ours.
AVPixelFormat avPixelFormat(PixelFormat format);

}  // namespace tlk::codec
