#pragma once

#include <filesystem>
#include <memory>

#include "Platform/UI/GraphicsContext.h"

namespace tlk::ui {

// Writes a PDF file page by page; one point per unit, origin at each page's top-left.
class PDFContext {
 public:
  // Null when the file cannot be created.
  static std::unique_ptr<PDFContext> make(const std::filesystem::path& path, Size pageSize);
  ~PDFContext();

  void beginPage(Size size);
  GraphicsContext& context() { return *context_; }
  void endPage();
  // Finishes the file; false when anything could not be written.
  bool close();

 private:
  explicit PDFContext(cairo_surface_t* surface);

  cairo_surface_t* surface_;
  std::unique_ptr<GraphicsContext> context_;
  bool inPage_ = false;
};

}  // namespace tlk::ui
