#pragma once

#include <cstdint>
#include <memory>

#include "Platform/UI/Geometry.h"

typedef struct _cairo_surface cairo_surface_t;

namespace tlk::ui {

// A decoded or drawn picture: 32-bit premultiplied ARGB pixels in native byte order (B, G, R, A in
// memory on little-endian machines). `scale` pixels make one point. Immutable once made.
class Image {
 public:
  // Largest side and pixel count accepted anywhere (decoding, bitmaps): bounds the memory a picture
  // from outside can claim.
  static constexpr int kMaxDimension = 16384;
  static constexpr int64_t kMaxPixels = 32'000'000;

  static bool isAcceptableSize(int64_t width, int64_t height);
  // Takes ownership of a cairo image surface in ARGB32 format; null for anything else.
  static std::shared_ptr<const Image> adopt(cairo_surface_t* surface, double scale);

  ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  int pixelWidth() const { return width_; }
  int pixelHeight() const { return height_; }
  double scale() const { return scale_; }
  Size size() const { return {width_ / scale_, height_ / scale_}; }

  // Straight 0xAARRGGBB of one pixel; 0 outside the picture.
  uint32_t pixelAt(int x, int y) const;
  const uint8_t* bytes() const;
  int bytesPerRow() const;

  cairo_surface_t* surface() const { return surface_; }

 private:
  Image(cairo_surface_t* surface, double scale);

  cairo_surface_t* surface_;
  int width_;
  int height_;
  double scale_;
};

}  // namespace tlk::ui
