/*
 * Small readers for the 0xAARRGGBB words that Image::pixelAt returns, plus helpers that address a
 * pixel by point coordinates and count pixels with nonzero alpha.
 */
#pragma once

#include <cstdint>

#include "Platform/UI/Image.h"

namespace tlk::ui::test {

inline uint32_t alphaOf(uint32_t argb) {
  return argb >> 24;
}
inline uint32_t redOf(uint32_t argb) {
  return (argb >> 16) & 0xFF;
}
inline uint32_t greenOf(uint32_t argb) {
  return (argb >> 8) & 0xFF;
}
inline uint32_t blueOf(uint32_t argb) {
  return argb & 0xFF;
}

// Pixel at a point given in points.
inline uint32_t pixelAtPoint(const Image& image, double x, double y) {
  // The casts truncate toward zero: point (20, 25) at scale 2 is pixel (40, 50), and 20.7 at scale
  // 1 is pixel 20.
  return image.pixelAt(static_cast<int>(x * image.scale()), static_cast<int>(y * image.scale()));
}

// Pixels with any coverage.
inline int coveredPixels(const Image& image) {
  int n = 0;
  for (int y = 0; y < image.pixelHeight(); ++y)
    for (int x = 0; x < image.pixelWidth(); ++x) n += alphaOf(image.pixelAt(x, y)) > 0;
  return n;
}

}  // namespace tlk::ui::test
