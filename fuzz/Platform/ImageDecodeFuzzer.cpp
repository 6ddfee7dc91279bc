// Picture bytes as members send them (WebP, JPEG, PNG or anything else): a decoded picture keeps
// within the size limits, and what decodes encodes again as PNG that decodes to the same size.
#include <cstdint>
#include <cstdlib>

#include "Platform/UI/ImageCodec.h"

// A few header bytes can claim a picture of tens of millions of pixels that the decoders then fill
// (a uniform lossless WebP of 78 bytes takes a tenth of a second): a smaller limit keeps each input
// quick and takes the same paths.
constexpr int64_t kMaxPixels = 1 << 20;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto image = tlk::ui::decodeImage({data, size}, 1.0, kMaxPixels);
  if (!image) return 0;
  const int w = image->pixelWidth(), h = image->pixelHeight();
  if (w <= 0 || h <= 0 || w > tlk::ui::Image::kMaxDimension || h > tlk::ui::Image::kMaxDimension ||
      int64_t(w) * h > kMaxPixels)
    std::abort();
  if (int64_t(w) * h <= 256 * 256) {
    auto png = tlk::ui::encodePNG(*image);
    if (!png) std::abort();
    auto again = tlk::ui::decodeImage(*png);
    if (!again || again->pixelWidth() != w || again->pixelHeight() != h) std::abort();
  }
  return 0;
}
