/*
 * Builds small synthetic pictures and checks colours read back from them. makeNV12 and makeBGRA
 * fill a codec::PixelBuffer from a paint callback such as quadrantColor. bgraAt and fromRGBA turn
 * pixels that come back into Rgb values, near compares them with a per-channel tolerance, and
 * nameOf names the closest test colour so failures are readable. NV12 pictures use the same
 * full-range BT.601 coefficients that toYCbCr applies, so expected colours can be written as the
 * Rgb constants themselves.
 */
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>

#include "Platform/Codec/PixelBuffer.h"

namespace tlk::test {

// Channels are int, so the differences taken in near and nameOf can go negative without wrapping.
struct Rgb {
  int r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Any two of these colours differ by far more than 16 in some channel, and by far more than 60 in
// summed distance, so each one reads back as itself.
inline constexpr Rgb kRed{230, 20, 20};
inline constexpr Rgb kGreen{20, 200, 40};
inline constexpr Rgb kBlue{20, 40, 230};
inline constexpr Rgb kWhite{240, 240, 240};
inline constexpr Rgb kBlack{0, 0, 0};

// Full-range BT.601 YCbCr of a colour.
inline void toYCbCr(Rgb c, uint8_t& y, uint8_t& cb, uint8_t& cr) {
  // lround rounds halves away from zero before the clamp to 0..255. For kRed (230, 20, 20) this
  // gives y 82.79 → 83, cb 92.57 → 93 and cr 233.
  auto clamp = [](double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); };
  y = clamp(0.299 * c.r + 0.587 * c.g + 0.114 * c.b);
  cb = clamp(128 - 0.168736 * c.r - 0.331264 * c.g + 0.5 * c.b);
  cr = clamp(128 + 0.5 * c.r - 0.418688 * c.g - 0.081312 * c.b);
}

// An NV12 full-range picture whose pixel (x, y) has the colour `paint(x, y)`; chroma from the top-left
// pixel of each 2×2 block.
inline std::shared_ptr<codec::PixelBuffer> makeNV12(int width, int height,
                                                    const std::function<Rgb(int x, int y)>& paint) {
  auto picture = codec::PixelBuffer::create(width, height, codec::PixelFormat::NV12FullRange);
  for (int y = 0; y < height; ++y) {
    // Rows are addressed through bytesPerRowOfPlane, which may be larger than the width, rather
    // than through width times y.
    uint8_t* luma = picture->baseAddressOfPlane(0) + size_t(y) * picture->bytesPerRowOfPlane(0);
    // Plane 1 has one row for every two picture rows and interleaves Cb and Cr, so the block
    // starting at even x uses bytes x and x + 1.
    uint8_t* chroma = picture->baseAddressOfPlane(1) + size_t(y / 2) * picture->bytesPerRowOfPlane(1);
    for (int x = 0; x < width; ++x) {
      uint8_t cb = 0, cr = 0;
      // Luma is stored for every pixel; chroma is computed for every pixel but kept only at even x
      // and y.
      toYCbCr(paint(x, y), luma[x], cb, cr);
      if (x % 2 == 0 && y % 2 == 0) {
        chroma[x] = cb;
        chroma[x + 1] = cr;
      }
    }
  }
  return picture;
}

inline std::shared_ptr<codec::PixelBuffer> makeBGRA(int width, int height,
                                                    const std::function<Rgb(int x, int y)>& paint) {
  auto picture = codec::PixelBuffer::create(width, height, codec::PixelFormat::BGRA);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = picture->baseAddressOfPlane(0) + size_t(y) * picture->bytesPerRowOfPlane(0);
    for (int x = 0; x < width; ++x) {
      const Rgb c = paint(x, y);
      // The casts keep only the low 8 bits, so paint must return channels in 0..255.
      row[4 * x] = uint8_t(c.b);
      row[4 * x + 1] = uint8_t(c.g);
      row[4 * x + 2] = uint8_t(c.r);
      row[4 * x + 3] = 255;
    }
  }
  return picture;
}

// Red, green, blue and white quadrants: top-left, top-right, bottom-left, bottom-right.
inline Rgb quadrantColor(int x, int y, int width, int height) {
  // Integer halving: with width 5, columns 2 to 4 count as the right half.
  const bool right = x >= width / 2;
  const bool bottom = y >= height / 2;
  return bottom ? (right ? kWhite : kBlue) : (right ? kGreen : kRed);
}

inline Rgb bgraAt(const codec::PixelBuffer& picture, int x, int y) {
  const uint8_t* p =
      picture.baseAddressOfPlane(0) + size_t(y) * picture.bytesPerRowOfPlane(0) + size_t(x) * 4;
  // Byte order is B, G, R, A; alpha is dropped.
  return {p[2], p[1], p[0]};
}

// 0xRRGGBBAA as read back from a drawable.
inline Rgb fromRGBA(uint32_t rgba) {
  // The low byte, alpha, is discarded.
  return {int(rgba >> 24), int((rgba >> 16) & 0xFF), int((rgba >> 8) & 0xFF)};
}

// The bound is inclusive, and all three channels must pass.
inline bool near(Rgb a, Rgb b, int tolerance = 16) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance;
}

// The closest of the test colours, by name, for readable failures.
inline const char* nameOf(Rgb c) {
  struct Named {
    const char* name;
    Rgb rgb;
  };
  static constexpr Named kColors[] = {
      {"red", kRed}, {"green", kGreen}, {"blue", kBlue}, {"white", kWhite}, {"black", kBlack}};
  const char* best = "?";
  int bestDistance = 1 << 30;
  for (const auto& named : kColors) {
    const int d = std::abs(c.r - named.rgb.r) + std::abs(c.g - named.rgb.g) + std::abs(c.b - named.rgb.b);
    // A strict comparison means that on a tie the colour listed first in kColors wins.
    if (d < bestDistance) {
      bestDistance = d;
      best = named.name;
    }
  }
  // The summed distance must stay under 60. For example, grey (128, 128, 128) is 336 from white
  // and 384 from black, so it gets "?".
  return bestDistance < 60 ? best : "?";
}

}  // namespace tlk::test
