#pragma once

#include <memory>
#include <string>

#include "Platform/UI/GraphicsContext.h"

namespace tlk::demo {

// A drawing of `width` × `height` points made with the library's Cairo layer, kept as SVG text.
class SvgCanvas {
 public:
  SvgCanvas(double width, double height);
  ~SvgCanvas();
  SvgCanvas(const SvgCanvas&) = delete;
  SvgCanvas& operator=(const SvgCanvas&) = delete;

  ui::GraphicsContext& context() { return *context_; }
  // Ends the drawing; the SVG document without its XML declaration, ready to sit inside a page.
  std::string finish();

 private:
  std::string svg_;
  cairo_surface_t* surface_;
  std::unique_ptr<ui::GraphicsContext> context_;
};

}  // namespace tlk::demo
