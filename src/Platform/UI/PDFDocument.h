#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "Platform/UI/Geometry.h"

typedef struct _PopplerDocument PopplerDocument;
typedef struct _PopplerPage PopplerPage;

namespace tlk::ui {

class GraphicsContext;
class PDFDocument;

// One page of an open document; keeps its document alive.
class PDFPage {
 public:
  ~PDFPage();
  PDFPage(const PDFPage&) = delete;
  PDFPage& operator=(const PDFPage&) = delete;

  // The visible page area (crop box, page rotation applied), in points.
  Size cropBoxSize() const { return size_; }
  // Draws the page upright with its top-left corner at the context's origin, one point per unit.
  void draw(GraphicsContext& context) const;

 private:
  friend class PDFDocument;
  PDFPage(std::shared_ptr<const PDFDocument> document, PopplerPage* page);

  std::shared_ptr<const PDFDocument> document_;
  PopplerPage* page_;
  Size size_;
};

// A PDF file read for display. Pages may be drawn from any thread: the document serialises them.
class PDFDocument : public std::enable_shared_from_this<PDFDocument> {
 public:
  // Files above this size are refused before they are read.
  static constexpr uintmax_t kMaxFileBytes = 256u << 20;

  // Null, with the reason in `error`, for a missing, oversized, damaged or password-protected file.
  static std::shared_ptr<PDFDocument> open(const std::filesystem::path& path, std::string* error = nullptr);
  ~PDFDocument();
  PDFDocument(const PDFDocument&) = delete;
  PDFDocument& operator=(const PDFDocument&) = delete;

  int numberOfPages() const;
  // Page `number` counted from 1; null outside the document.
  std::shared_ptr<PDFPage> page(int number) const;

 private:
  friend class PDFPage;
  explicit PDFDocument(PopplerDocument* document) : document_(document) {}

  PopplerDocument* document_;
  mutable std::mutex mutex_;  // poppler documents are not thread-safe
};

}  // namespace tlk::ui
