/*
 * Draws into a cairo PDF surface through a single GraphicsContext. beginPage sets the page size
 * and saves graphics state, and endPage restores it and emits the page. close ends any open page,
 * then finishes the file, reporting failures from both drawing and writing.
 */
#include "Platform/UI/PDFContext.h"

#include <cairo-pdf.h>
#include <cairo.h>

namespace tlk::ui {

std::unique_ptr<PDFContext> PDFContext::make(const std::filesystem::path& path, Size pageSize) {
  // The negated tests also refuse NaN sizes.
  if (!(pageSize.width > 0) || !(pageSize.height > 0)) return nullptr;
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), pageSize.width, pageSize.height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  return std::unique_ptr<PDFContext>(new PDFContext(surface));
}

PDFContext::PDFContext(cairo_surface_t* surface)
    : surface_(surface), context_(std::make_unique<GraphicsContext>(surface, 1.0)) {}

PDFContext::~PDFContext() {
  context_.reset();
  cairo_surface_destroy(surface_);
}

void PDFContext::beginPage(Size size) {
  // Starting a page while another is open ends that one first, so save and restore stay paired.
  if (inPage_) endPage();
  cairo_pdf_surface_set_size(surface_, size.width, size.height);
  context_->saveGState();
  inPage_ = true;
}

void PDFContext::endPage() {
  if (!inPage_) return;
  context_->restoreGState();
  cairo_show_page(context_->native());
  inPage_ = false;
}

bool PDFContext::close() {
  endPage();
  // The drawing status is read while the context still exists.
  const bool drawn = cairo_status(context_->native()) == CAIRO_STATUS_SUCCESS;
  context_.reset();
  // Finishing writes out the rest of the file, and any write error then shows up in the surface
  // status.
  cairo_surface_finish(surface_);
  return drawn && cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS;
}

}  // namespace tlk::ui
