#pragma once

#include <cstdint>
#include <memory>

#include "Platform/UI/CollectionView.h"
#include "Platform/UI/View.h"

namespace tlk {

namespace ui {
class PDFPage;
}
class TLKWhiteboardPages;

// Draws one page of an imported PDF, anchored at the top left.
class TLKPDFView : public ui::View {
 public:
  const std::shared_ptr<ui::PDFPage>& page() const { return page_; }
  void setPage(std::shared_ptr<ui::PDFPage> page);

 protected:
  void drawRect(ui::GraphicsContext& context, const ui::Rect& rect) override;

 private:
  std::shared_ptr<ui::PDFPage> page_;
};

// The transparent drawing layer of a page: the page cache plus what is being drawn, streamed,
// changed or selected. While elements change it draws from two caches split around them.
class TLKWhiteboardGrid : public ui::View {
 public:
  bool isEditing() const { return isEditing_; }
  // Leaving editing drops both split caches.
  void setIsEditing(bool editing);

  int32_t index = 0;
  int32_t eiBottom = -1;
  int32_t eiTop = -1;
  std::weak_ptr<TLKWhiteboardPages> whiteboard;
  ui::LayoutAttributes layoutAttribute;
  std::shared_ptr<const ui::Image> cacheBottom;
  std::shared_ptr<const ui::Image> cacheTop;

 protected:
  void drawRect(ui::GraphicsContext& context, const ui::Rect& rect) override;

 private:
  void drawSplit(ui::GraphicsContext& context, TLKWhiteboardPages& pages);

  bool isEditing_ = false;
};

// One page of the list: background picture, optional PDF page, drawing layer, front to back.
class TLKWhiteboardCell : public ui::View {
 public:
  static constexpr const char* kReuseIdentifier = "whiteboardCell";

  TLKWhiteboardCell();
  ui::ImageView& imageView() { return *imageView_; }
  // Made on first use, between the background and the drawing layer.
  TLKPDFView& PDFView();
  bool hasPDFView() const { return PDFView_ != nullptr; }
  TLKWhiteboardGrid& grid() { return *grid_; }

 private:
  std::shared_ptr<ui::ImageView> imageView_;
  std::shared_ptr<TLKPDFView> PDFView_;
  std::shared_ptr<TLKWhiteboardGrid> grid_;
};

}  // namespace tlk
