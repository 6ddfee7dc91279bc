/*
 * Converts pictures between PixelBuffers and libav frames through swscale, keeping one cached
 * scaler that is rebuilt whenever the sizes, formats or source range change. Encoder input goes
 * from a PixelBuffer of any size into a frame that is already allocated. Decoder output goes into
 * an NV12 full-range buffer of the frame's size: 8-bit full-range 4:2:0 is copied directly, and
 * YUVJ formats become plain formats plus a range flag.
 */
#include "Platform/Codec/PixelTransfer.h"

#include <cstring>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace tlk::codec {
namespace {

// The full-range ("J") formats are libav's older way of saying full range; the scaler wants the
// plain format and the range given apart.
AVPixelFormat withoutRangeAlias(AVPixelFormat format, bool& fullRange) {
  // Other formats pass through unchanged, with fullRange left as the caller set it from the
  // frame's colour range.
  switch (format) {
    case AV_PIX_FMT_YUVJ420P:
      fullRange = true;
      return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
      fullRange = true;
      return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
      fullRange = true;
      return AV_PIX_FMT_YUV444P;
    default:
      return format;
  }
}

// 8-bit 4:2:0 planar, full range, same size: copy luma, interleave chroma.
void planarToNV12(const AVFrame& src, PixelBuffer& dst) {
  // Only width bytes are copied per row, so the padding at the end of each destination row is left
  // untouched.
  for (int y = 0; y < dst.height(); ++y) {
    std::memcpy(dst.baseAddressOfPlane(0) + y * dst.bytesPerRowOfPlane(0), src.data[0] + y * src.linesize[0],
                size_t(dst.width()));
  }
  const int chromaWidth = dst.widthOfPlane(1);
  for (int y = 0; y < dst.heightOfPlane(1); ++y) {
    const uint8_t* cb = src.data[1] + y * src.linesize[1];
    const uint8_t* cr = src.data[2] + y * src.linesize[2];
    uint8_t* out = dst.baseAddressOfPlane(1) + y * dst.bytesPerRowOfPlane(1);
    // Cb and Cr alternate in each output row: pair x fills bytes 2x and 2x+1.
    for (int x = 0; x < chromaWidth; ++x) {
      out[2 * x] = cb[x];
      out[2 * x + 1] = cr[x];
    }
  }
}

}  // namespace

AVPixelFormat avPixelFormat(PixelFormat format) {
  return format == PixelFormat::BGRA ? AV_PIX_FMT_BGRA : AV_PIX_FMT_NV12;
}

PixelTransfer::~PixelTransfer() {
  sws_freeContext(scaler_);
}

SwsContext* PixelTransfer::scalerFor(const Shape& shape) {
  // A null scaler is rebuilt even for an unchanged shape, so a failed creation is retried on the
  // next call.
  if (scaler_ && shape == shape_) return scaler_;
  sws_freeContext(scaler_);
  scaler_ = sws_getContext(shape.srcWidth, shape.srcHeight, AVPixelFormat(shape.srcFormat), shape.dstWidth,
                           shape.dstHeight, AVPixelFormat(shape.dstFormat), SWS_BILINEAR, nullptr, nullptr,
                           nullptr);
  shape_ = shape;
  if (!scaler_) return nullptr;
  const int* bt601 = sws_getCoefficients(SWS_CS_ITU601);
  // Destination YCbCr is always full range; RGB ignores the flag.
  sws_setColorspaceDetails(scaler_, bt601, shape.srcFullRange, bt601, 1, 0, 1 << 16, 1 << 16);
  return scaler_;
}

Status PixelTransfer::transfer(const PixelBuffer& src, AVFrame& dst) {
  // The source is always marked full range, because NV12FullRange is full range and the scaler
  // ignores the range for BGRA.
  const Shape shape{src.width(), src.height(), avPixelFormat(src.pixelFormat()), 1, dst.width,
                    dst.height,  dst.format};
  SwsContext* scaler = scalerFor(shape);
  if (!scaler) return kCodecUnsupportedErr;
  const uint8_t* planes[4] = {};
  int strides[4] = {};
  for (size_t i = 0; i < src.planeCount(); ++i) {
    planes[i] = src.baseAddressOfPlane(i);
    strides[i] = int(src.bytesPerRowOfPlane(i));
  }
  // sws_scale returns the number of output rows it wrote; zero or a negative value is reported as
  // bad data.
  const int rows = sws_scale(scaler, planes, strides, 0, src.height(), dst.data, dst.linesize);
  return rows > 0 ? kCodecNoErr : kCodecBadDataErr;
}

Status PixelTransfer::transfer(const AVFrame& src, PixelBuffer& dst) {
  if (dst.pixelFormat() != PixelFormat::NV12FullRange || dst.width() != src.width ||
      dst.height() != src.height) {
    return kCodecParameterErr;
  }
  bool fullRange = src.color_range == AVCOL_RANGE_JPEG;
  const AVPixelFormat format = withoutRangeAlias(AVPixelFormat(src.format), fullRange);
  // Only this case skips the scaler; limited-range 4:2:0 still goes through it so that it is
  // expanded to full range.
  if (format == AV_PIX_FMT_YUV420P && fullRange) {
    planarToNV12(src, dst);
    return kCodecNoErr;
  }
  SwsContext* scaler = scalerFor(
      {src.width, src.height, format, fullRange ? 1 : 0, dst.width(), dst.height(), AV_PIX_FMT_NV12});
  if (!scaler) return kCodecUnsupportedErr;
  uint8_t* planes[4] = {dst.baseAddressOfPlane(0), dst.baseAddressOfPlane(1)};
  int strides[4] = {int(dst.bytesPerRowOfPlane(0)), int(dst.bytesPerRowOfPlane(1))};
  const int rows = sws_scale(scaler, src.data, src.linesize, 0, src.height, planes, strides);
  return rows > 0 ? kCodecNoErr : kCodecBadDataErr;
}

}  // namespace tlk::codec
