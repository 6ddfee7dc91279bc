/*
 * Converts one raw V4L2 frame into a new full-range NV12 picture of the same size. Limited-range
 * NV12 is widened through lookup tables. Packed YUYV, RGB and BGR, and planar YUV420, go through a
 * libswscale context kept in the converter, which is rebuilt whenever the format or size differs
 * from the last call, so a stream of like frames builds it only once.
 */
#include "Platform/Camera/V4L2FrameConverter.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <array>
#include <optional>

extern "C" {
#include <libswscale/swscale.h>
}

namespace tlk::camera {

namespace {

struct Layout {
  AVPixelFormat format;
  bool fullRange;  // camera YCbCr is limited range; RGB covers the full range
  int planes;      // 1 packed, 2 luma + interleaved chroma, 3 luma + two chroma planes
  int bytesPerPixel;
};

std::optional<Layout> layoutOf(uint32_t v4l2Format) {
  switch (v4l2Format) {
    case V4L2_PIX_FMT_NV12:
      return Layout{AV_PIX_FMT_NV12, false, 2, 1};
    case V4L2_PIX_FMT_YUV420:
      return Layout{AV_PIX_FMT_YUV420P, false, 3, 1};
    case V4L2_PIX_FMT_YUYV:
      return Layout{AV_PIX_FMT_YUYV422, false, 1, 2};
    case V4L2_PIX_FMT_RGB24:
      return Layout{AV_PIX_FMT_RGB24, true, 1, 3};
    case V4L2_PIX_FMT_BGR24:
      return Layout{AV_PIX_FMT_BGR24, true, 1, 3};
    default:
      return std::nullopt;
  }
}

// Limited-range NV12 widened to full range by table: libswscale's same-format path leaves the chroma
// plane unwritten when only the range changes.
void widenNV12(std::span<const uint8_t> frame, size_t line, int width, int height, codec::PixelBuffer& out) {
  static const auto tables = [] {
    std::array<std::array<uint8_t, 256>, 2> t{};
    for (int v = 0; v < 256; ++v) {
      // Luma 16..235 spreads over 0..255, so 126 becomes 128; chroma 16..240 spreads around 128,
      // so 240 becomes 255.
      t[0][size_t(v)] = uint8_t(std::clamp((v - 16) * 255 / 219, 0, 255));
      t[1][size_t(v)] = uint8_t(std::clamp((v - 128) * 255 / 224 + 128, 0, 255));
    }
    return t;
  }();
  // Chroma starts after height rows of the source stride and keeps that stride. Each chroma row
  // holds width bytes, the interleaved pairs for width/2 pixel pairs.
  const size_t lumaBytes = line * size_t(height);
  for (int plane = 0; plane < 2; ++plane) {
    const auto& table = tables[size_t(plane)];
    const int rows = plane == 0 ? height : height / 2;
    const uint8_t* from = frame.data() + (plane == 0 ? 0 : lumaBytes);
    uint8_t* to = out.baseAddressOfPlane(size_t(plane));
    const size_t toStride = out.bytesPerRowOfPlane(size_t(plane));
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < width; ++x)
        to[size_t(y) * toStride + size_t(x)] = table[from[size_t(y) * line + size_t(x)]];
    }
  }
}

}  // namespace

V4L2FrameConverter::~V4L2FrameConverter() {
  sws_freeContext(scaler_);
}

bool V4L2FrameConverter::supports(uint32_t v4l2Format) {
  return layoutOf(v4l2Format).has_value();
}

std::shared_ptr<codec::PixelBuffer> V4L2FrameConverter::convert(uint32_t v4l2Format, int width, int height,
                                                                size_t bytesPerLine,
                                                                std::span<const uint8_t> frame) {
  const auto layout = layoutOf(v4l2Format);
  // Odd sizes are refused because each 4:2:0 chroma sample covers two by two luma pixels.
  if (!layout || width <= 0 || height <= 0 || width % 2 || height % 2) return nullptr;
  const size_t minLine = size_t(width) * size_t(layout->bytesPerPixel);
  // A stride of 0 stands for tightly packed rows.
  const size_t line = bytesPerLine == 0 ? minLine : bytesPerLine;
  if (line < minLine) return nullptr;
  // Planar 4:2:0 chroma rows are half as long (YUV420) or as long but interleaved (NV12).
  const size_t lumaBytes = line * size_t(height);
  // At 640x480 YUV420 with a 640-byte line, 307200 luma bytes need 460800 bytes in all, while
  // packed formats need only their rows.
  const size_t needed = layout->planes == 1 ? lumaBytes : lumaBytes + lumaBytes / 2;
  if (frame.size() < needed) return nullptr;
  auto picture = codec::PixelBuffer::create(width, height, codec::PixelFormat::NV12FullRange);
  if (!picture) return nullptr;
  if (layout->format == AV_PIX_FMT_NV12) {
    widenNV12(frame, line, width, height, *picture);
    return picture;
  }

  // The cached context is kept only while format and size match; any change frees and rebuilds it.
  if (!scaler_ || format_ != v4l2Format || width_ != width || height_ != height) {
    sws_freeContext(scaler_);
    scaler_ = sws_getContext(width, height, layout->format, width, height, AV_PIX_FMT_NV12, SWS_BILINEAR,
                             nullptr, nullptr, nullptr);
    if (!scaler_) return nullptr;
    const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
    // Input range follows the layout and output is full range. Zero brightness, with contrast and
    // saturation at 1<<16 (1.0 in 16.16 fixed point), leaves the picture otherwise unchanged.
    sws_setColorspaceDetails(scaler_, coefficients, layout->fullRange ? 1 : 0, coefficients, 1, 0, 1 << 16,
                             1 << 16);
    format_ = v4l2Format;
    width_ = width;
    height_ = height;
  }
  // libswscale reads four plane pointers and strides on either side.
  const uint8_t* src[4] = {frame.data(), nullptr, nullptr, nullptr};
  int srcStride[4] = {int(line), 0, 0, 0};
  if (layout->planes == 2) {
    src[1] = frame.data() + lumaBytes;
    srcStride[1] = int(line);
  } else if (layout->planes == 3) {
    src[1] = frame.data() + lumaBytes;
    // The V plane follows the U plane; each takes a quarter of the luma bytes and has half the
    // stride.
    src[2] = src[1] + lumaBytes / 4;
    srcStride[1] = srcStride[2] = int(line / 2);
  }
  uint8_t* dst[4] = {picture->baseAddressOfPlane(0), picture->baseAddressOfPlane(1), nullptr, nullptr};
  const int dstStride[4] = {int(picture->bytesPerRowOfPlane(0)), int(picture->bytesPerRowOfPlane(1)), 0, 0};
  // sws_scale returns the number of output rows it wrote, and any count short of the full height
  // discards the picture.
  if (sws_scale(scaler_, src, srcStride, 0, height, dst, dstStride) != height) return nullptr;
  return picture;
}

}  // namespace tlk::camera
