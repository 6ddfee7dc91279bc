/*
 * Implements the three page views. The PDF view scales a page's crop box into its bounds. The
 * drawing layer drops its split caches when editing ends. The cell stacks its background picture,
 * a PDF view made only when first asked for, and the drawing layer.
 */
#include "Data/TLKWhiteboardCell.h"

#include <algorithm>

#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/PDFDocument.h"

namespace tlk {

void TLKPDFView::setPage(std::shared_ptr<ui::PDFPage> page) {
  page_ = std::move(page);
  setNeedsDisplay();
}

// Fills the rect white, then scales the crop box by one factor for both axes. Portrait boxes fill
// the width: a 600×800 page in 300×300 gives max(0.5, 0.375) = 0.5, so the page runs past the
// bottom. Wider-or-square boxes fit whole: an 800×600 page gives min(0.375, 0.5) = 0.375.
void TLKPDFView::drawRect(ui::GraphicsContext& context, const ui::Rect& rect) {
  if (!page_) return;
  context.fillRect(rect, ui::Color::white());
  const ui::Size box = page_->cropBoxSize();
  // A zero, negative or NaN box size stops after the white fill, before any division by it.
  if (!(box.width > 0) || !(box.height > 0)) return;
  const double c = rect.width(), d = rect.height();
  const double s = box.width < box.height ? std::max(c / box.width, d / box.height)
                                          : std::min(c / box.width, d / box.height);
  // The page renders upright in our y-down space, so no flip is needed to anchor it top left.
  context.saveGState();
  context.scaleBy(s, s);
  page_->draw(context);
  context.restoreGState();
}

// -1 in both indices, with both caches null, is the state of having no split.
void TLKWhiteboardGrid::setIsEditing(bool editing) {
  isEditing_ = editing;
  if (editing) return;
  cacheBottom.reset();
  cacheTop.reset();
  eiBottom = -1;
  eiTop = -1;
}

TLKWhiteboardCell::TLKWhiteboardCell()
    : imageView_(std::make_shared<ui::ImageView>()), grid_(std::make_shared<TLKWhiteboardGrid>()) {
  imageView_->setFillsSuperview(true);
  grid_->setFillsSuperview(true);
  addSubview(imageView_);
  addSubview(grid_);
}

// Inserting above imageView_ rather than adding on top puts the PDF page below the drawing layer,
// so strokes stay visible over it.
TLKPDFView& TLKWhiteboardCell::PDFView() {
  if (!PDFView_) {
    PDFView_ = std::make_shared<TLKPDFView>();
    PDFView_->setFillsSuperview(true);
    insertSubviewAbove(PDFView_, imageView_.get());
  }
  return *PDFView_;
}

}  // namespace tlk
