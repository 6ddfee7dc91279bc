#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "Platform/Codec/PixelBuffer.h"

struct SwsContext;

namespace tlk::camera {

// Turns a camera frame in a V4L2 pixel format (NV12, YUV 4:2:0, YUYV, RGB24 or BGR24) into an NV12
// full-range picture of the same size with libswscale. Not thread-safe: one per stream.
class V4L2FrameConverter {
 public:
  V4L2FrameConverter() = default;
  ~V4L2FrameConverter();
  V4L2FrameConverter(const V4L2FrameConverter&) = delete;
  V4L2FrameConverter& operator=(const V4L2FrameConverter&) = delete;

  static bool supports(uint32_t v4l2Format);
  // Null when the format is not supported, the size is unusable or `frame` is shorter than the
  // format and `bytesPerLine` say it must be (a driver's frame is not trusted).
  std::shared_ptr<codec::PixelBuffer> convert(uint32_t v4l2Format, int width, int height, size_t bytesPerLine,
                                              std::span<const uint8_t> frame);

 private:
  SwsContext* scaler_ = nullptr;
  uint32_t format_ = 0;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace tlk::camera
