#include "SvgCanvas.h"

#include <cairo-svg.h>

namespace tlk::demo {

namespace {

cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

SvgCanvas::SvgCanvas(double width, double height)
    : surface_(cairo_svg_surface_create_for_stream(append, &svg_, width, height)),
      context_(std::make_unique<ui::GraphicsContext>(surface_, 1.0)) {
  // One unit a CSS pixel, so that a page shows the drawing at the size it was made for.
  cairo_svg_surface_set_document_unit(surface_, CAIRO_SVG_UNIT_PX);
}

SvgCanvas::~SvgCanvas() {
  context_.reset();
  if (surface_) cairo_surface_destroy(surface_);
}

std::string SvgCanvas::finish() {
  if (!surface_) return svg_;
  context_.reset();
  cairo_surface_finish(surface_);
  cairo_surface_destroy(surface_);
  surface_ = nullptr;
  if (svg_.rfind("<?xml", 0) == 0) svg_.erase(0, svg_.find('\n') + 1);
  return svg_;
}

}  // namespace tlk::demo
