/*
 * Keeps an off-screen ARGB32 cairo surface sized in points, with a GraphicsContext drawing into
 * it. image() copies the pixels into a new surface, so later drawing leaves earlier snapshots
 * unchanged. The context is released before the surface it draws into.
 */
#include "Platform/UI/ImageContext.h"

#include <cairo.h>

#include <cmath>
#include <cstring>

namespace tlk::ui {

std::unique_ptr<ImageContext> ImageContext::make(Size size, bool opaque, double scale) {
  if (!(scale > 0) || !std::isfinite(scale)) return nullptr;
  // Partial pixels round up: 10.2 points at scale 2 is 20.4, which becomes 21 pixels.
  const double w = std::ceil(size.width * scale), h = std::ceil(size.height * scale);
  // The range test runs on the doubles before any cast, so NaN, which fails w >= 1, and
  // out-of-range values never reach an integer conversion.
  if (!(w >= 1 && h >= 1 && w <= Image::kMaxDimension && h <= Image::kMaxDimension) ||
      !Image::isAcceptableSize(static_cast<int64_t>(w), static_cast<int64_t>(h)))
    return nullptr;
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(w), static_cast<int>(h));
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  auto ctx = std::unique_ptr<ImageContext>(new ImageContext(surface, scale));
  // Fills the whole pixel area in points, for example 21 / 2 = 10.5 points wide, not just the
  // requested size.
  if (opaque) ctx->context().fillRect(Rect::make(0, 0, w / scale, h / scale), Color::white());
  return ctx;
}

ImageContext::ImageContext(cairo_surface_t* surface, double scale)
    : surface_(surface), scale_(scale), context_(std::make_unique<GraphicsContext>(surface, scale)) {}

ImageContext::~ImageContext() {
  // The drawing context goes first, since it still refers to the surface.
  context_.reset();
  cairo_surface_destroy(surface_);
}

std::shared_ptr<const Image> ImageContext::image() const {
  // Drawing still queued in cairo must reach memory before the rows are copied.
  cairo_surface_flush(surface_);
  const int w = cairo_image_surface_get_width(surface_), h = cairo_image_surface_get_height(surface_);
  cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (cairo_surface_status(copy) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(copy);
    return nullptr;
  }
  const int srcStride = cairo_image_surface_get_stride(surface_),
            dstStride = cairo_image_surface_get_stride(copy);
  const uint8_t* src = cairo_image_surface_get_data(surface_);
  uint8_t* dst = cairo_image_surface_get_data(copy);
  for (int y = 0; y < h; ++y)
    std::memcpy(dst + size_t(y) * dstStride, src + size_t(y) * srcStride, size_t(w) * 4);
  cairo_surface_mark_dirty(copy);
  return Image::adopt(copy, scale_);
}

}  // namespace tlk::ui
