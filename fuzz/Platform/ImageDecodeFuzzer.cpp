// Picture bytes as members send them (WebP, JPEG, PNG or anything else): a decoded picture keeps
// within the size limits, and what decodes encodes again as PNG that decodes to the same size.
#include <cstdint>
#include <cstdlib>

#include "Platform/UI/ImageCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto image = tlk::ui::decodeImage({data, size});
  if (!image) return 0;
  const int w = image->pixelWidth(), h = image->pixelHeight();
  if (w <= 0 || h <= 0 || w > tlk::ui::Image::kMaxDimension || h > tlk::ui::Image::kMaxDimension ||
      int64_t(w) * h > tlk::ui::Image::kMaxPixels)
    std::abort();
  if (int64_t(w) * h <= 256 * 256) {
    auto png = tlk::ui::encodePNG(*image);
    if (!png) std::abort();
    auto again = tlk::ui::decodeImage(*png);
    if (!again || again->pixelWidth() != w || again->pixelHeight() != h) std::abort();
  }
  return 0;
}
