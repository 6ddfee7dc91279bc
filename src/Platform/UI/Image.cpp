/*
 * Wraps a cairo ARGB32 image surface as an immutable picture shared through shared_ptr. adopt
 * checks the surface and takes ownership of it, the destructor releases it, and pixel reads go
 * straight to the surface's memory. pixelAt turns the stored premultiplied pixel back into
 * straight alpha.
 */
#include "Platform/UI/Image.h"

#include <cairo.h>

namespace tlk::ui {

bool Image::isAcceptableSize(int64_t width, int64_t height) {
  // The product is only computed once both sides are within kMaxDimension, so it stays below 2^28
  // and cannot overflow int64.
  return width > 0 && height > 0 && width <= kMaxDimension && height <= kMaxDimension &&
         width * height <= kMaxPixels;
}

std::shared_ptr<const Image> Image::adopt(cairo_surface_t* surface, double scale) {
  if (!surface) return nullptr;
  // A rejected surface is destroyed here as well, so the caller gives up the surface whether or
  // not an Image comes back. !(scale > 0) also refuses NaN.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE ||
      cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32 || !(scale > 0)) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  // Pending drawing must reach memory before bytes() and pixelAt read it directly.
  cairo_surface_flush(surface);
  return std::shared_ptr<const Image>(new Image(surface, scale));
}

Image::Image(cairo_surface_t* surface, double scale)
    : surface_(surface),
      width_(cairo_image_surface_get_width(surface)),
      height_(cairo_image_surface_get_height(surface)),
      scale_(scale) {}

Image::~Image() {
  cairo_surface_destroy(surface_);
}

const uint8_t* Image::bytes() const {
  return cairo_image_surface_get_data(surface_);
}

int Image::bytesPerRow() const {
  return cairo_image_surface_get_stride(surface_);
}

uint32_t Image::pixelAt(int x, int y) const {
  // Coordinates outside the picture read the same as a fully transparent pixel.
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  const auto* row = reinterpret_cast<const uint32_t*>(bytes() + static_cast<size_t>(y) * bytesPerRow());
  const uint32_t p = row[x];
  const uint32_t a = p >> 24;
  if (a == 0) return 0;
  // Divides by alpha with rounding to nearest: a = 128, stored c = 64 gives (16320 + 64) / 128 =
  // 128.
  auto unpremultiply = [a](uint32_t c) { return (c * 255 + a / 2) / a; };
  return (a << 24) | (unpremultiply((p >> 16) & 0xFF) << 16) | (unpremultiply((p >> 8) & 0xFF) << 8) |
         unpremultiply(p & 0xFF);
}

}  // namespace tlk::ui
