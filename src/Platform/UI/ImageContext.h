#pragma once

#include <memory>

#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Image.h"

namespace tlk::ui {

// An off-screen bitmap of a size in points at `scale` pixels per point, transparent (or white when
// opaque) to begin with.
class ImageContext {
 public:
  // Null when the pixel size is empty or beyond what an Image may hold.
  static std::unique_ptr<ImageContext> make(Size size, bool opaque, double scale);
  ~ImageContext();

  GraphicsContext& context() { return *context_; }
  // A snapshot of what has been drawn so far.
  std::shared_ptr<const Image> image() const;

 private:
  ImageContext(cairo_surface_t* surface, double scale);

  cairo_surface_t* surface_;
  double scale_;
  std::unique_ptr<GraphicsContext> context_;
};

}  // namespace tlk::ui
