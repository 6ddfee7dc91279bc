/*
 * Reads a PDF file into memory and opens it with poppler. Pages share ownership of their document,
 * so it lives at least as long as they do. The document's mutex is held around every poppler call
 * shown here, including page rendering and page release, so callers on different threads take
 * turns.
 */
#include "Platform/UI/PDFDocument.h"

#include <glib-object.h>
#include <poppler.h>

#include <fstream>
#include <system_error>
#include <vector>

#include "Platform/UI/GraphicsContext.h"

namespace tlk::ui {

namespace {

void setError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

}  // namespace

std::shared_ptr<PDFDocument> PDFDocument::open(const std::filesystem::path& path, std::string* error) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    setError(error, "not a file");
    return nullptr;
  }
  const uintmax_t size = std::filesystem::file_size(path, ec);
  // The size is checked before any memory is taken: empty files and files over kMaxFileBytes (256
  // MiB) are refused.
  if (ec || size == 0 || size > kMaxFileBytes) {
    // A filesystem error's own message takes precedence over the size reasons.
    setError(error, ec ? ec.message() : size == 0 ? "empty file" : "file too large");
    return nullptr;
  }
  std::vector<char> bytes(size);
  std::ifstream in(path, std::ios::binary);
  if (!in.read(bytes.data(), static_cast<std::streamsize>(size))) {
    setError(error, "cannot read file");
    return nullptr;
  }
  // g_bytes_new copies the vector, so the local buffer may go away when this function returns.
  GBytes* data = g_bytes_new(bytes.data(), bytes.size());
  GError* gerror = nullptr;
  // No password is given, so protected files fail to open here.
  PopplerDocument* document = poppler_document_new_from_bytes(data, nullptr, &gerror);
  g_bytes_unref(data);
  if (!document) {
    setError(error, gerror ? gerror->message : "cannot open document");
    if (gerror) g_error_free(gerror);
    return nullptr;
  }
  return std::shared_ptr<PDFDocument>(new PDFDocument(document));
}

PDFDocument::~PDFDocument() {
  g_object_unref(document_);
}

int PDFDocument::numberOfPages() const {
  std::lock_guard lock(mutex_);
  return poppler_document_get_n_pages(document_);
}

std::shared_ptr<PDFPage> PDFDocument::page(int number) const {
  std::lock_guard lock(mutex_);
  // Page numbers count from 1 while poppler counts from 0: page 1 is index 0.
  if (number < 1 || number > poppler_document_get_n_pages(document_)) return nullptr;
  PopplerPage* page = poppler_document_get_page(document_, number - 1);
  if (!page) return nullptr;
  // shared_from_this needs the document to be owned by a shared_ptr, which open guarantees.
  return std::shared_ptr<PDFPage>(new PDFPage(shared_from_this(), page));
}

PDFPage::PDFPage(std::shared_ptr<const PDFDocument> document, PopplerPage* page)
    : document_(std::move(document)), page_(page) {
  poppler_page_get_size(page_, &size_.width, &size_.height);
}

PDFPage::~PDFPage() {
  // The page is released under the same lock as every other poppler call on its document, and
  // document_ keeps that document alive until this body ends.
  std::lock_guard lock(document_->mutex_);
  g_object_unref(page_);
}

void PDFPage::draw(GraphicsContext& context) const {
  std::lock_guard lock(document_->mutex_);
  // Rendering runs between save and restore so it leaves no changed state on the caller's context.
  context.saveGState();
  poppler_page_render(page_, context.native());
  context.restoreGState();
}

}  // namespace tlk::ui
