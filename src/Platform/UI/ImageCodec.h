#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "Platform/UI/Image.h"

namespace tlk::ui {

// Decodes WebP (tried first), JPEG or PNG bytes into a picture of `scale` pixels per point. Null for
// anything else, for damaged data and for pictures beyond Image::kMaxDimension or `maxPixels` (never
// more than Image::kMaxPixels; checked from the header, before any pixel memory is taken).
std::shared_ptr<const Image> decodeImage(std::span<const uint8_t> bytes, double scale = 1.0,
                                         int64_t maxPixels = Image::kMaxPixels);

std::optional<std::vector<uint8_t>> encodePNG(const Image& image);
// `quality` 0..1; transparent pixels come out black.
std::optional<std::vector<uint8_t>> encodeJPEG(const Image& image, double quality);

}  // namespace tlk::ui
