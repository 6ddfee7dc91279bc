// The page list: layout, cells, scrolling, backgrounds and the imported document.
#include "Data/TLKWhiteboardPages.h"

#include <algorithm>
#include <cmath>

#include "Data/TLKWhiteboard.h"
#include "Data/TLKWhiteboardAppDelegate.h"
#include "Data/TLKWhiteboardCell.h"
#include "Platform/UI/ImageContext.h"
#include "Platform/UI/PDFDocument.h"
#include "Runtime/Runtime.h"
#include "Transport/TLKLog.h"

namespace tlk {

namespace {
// Backgrounds with a longer side above this are stored smaller.
constexpr double kBackgroundMaxLongSide = 1280;
// A picture whose short side is already within this keeps its full size even when its long side is
// over the limit.
constexpr double kBackgroundMaxShortSide = 640;
}  // namespace

// Construction happens in two steps because weak_from_this is still empty inside the constructor.
// The shared pointer has to exist before the list takes it as its data source and the board takes
// it as its display.
std::shared_ptr<TLKWhiteboardPages> TLKWhiteboardPages::create(const std::shared_ptr<TLKWhiteboard>& board) {
  auto pages = std::shared_ptr<TLKWhiteboardPages>(new TLKWhiteboardPages(board));
  pages->collectionView_->setDataSource(pages);
  board->setDisplay(pages);
  return pages;
}

// Each export kind gets its own serial queue, so image jobs run one at a time and so do PDF jobs.
TLKWhiteboardPages::TLKWhiteboardPages(const std::shared_ptr<TLKWhiteboard>& board)
    : board_(board),
      collectionView_(std::make_shared<ui::CollectionView>()),
      buildImageQueue_(board->runtime().makeSerialQueue("com.tessaline.wb.buildImageQueue")),
      buildPdfQueue_(board->runtime().makeSerialQueue("com.tessaline.wb.buildPdfQueue")) {
  // The list makes cells on demand through this factory and reuses them under the shared
  // identifier.
  collectionView_->registerCell(TLKWhiteboardCell::kReuseIdentifier,
                                [] { return std::make_shared<TLKWhiteboardCell>(); });
}

// Runs on each frame change. The board's view width is set first, because the page height and the
// current page number read it.
void TLKWhiteboardPages::layoutSubviews(ui::Size frameSize) {
  auto board = board_.lock();
  if (!board) return;
  board->setViewWidth(frameSize.width);
  // Only a board without a positive ratio takes it from the frame: 768 × 1024 gives 1024 / 768 ≈
  // 1.333, which later layouts keep. A zero width is skipped so nothing is divided by it.
  if (board->pageHeightRatio() <= 0 && frameSize.width > 0) {
    board->setPageHeightRatio(frameSize.height / frameSize.width);
    TLK_LOG(board->logger(), TLKLogLevelInfo,
            "wb: set pageHeightRatio %f at first layoutSubviews self.frame: %@", board->pageHeightRatio(),
            ui::Rect::make(0, 0, frameSize.width, frameSize.height));
  }
  collectionView_->setFrame(ui::Rect::make(0, 0, frameSize.width, frameSize.height));
  // Spacing is the exact page height minus the rounded-up cell height, so it is zero or slightly
  // negative and cells overlap by the rounding. Width 768 and ratio 1.3334 give 1024.05 − 1025 =
  // −0.95.
  collectionView_->setLineSpacing(TLKPageLineSpacing(frameSize.width, board->pageHeightRatio()));
  collectionView_->reloadData();
}

// The ratio is written out even when it is refused. A ratio of zero passes.
bool TLKWhiteboardPages::validRatio(TLKWhiteboard& board, double& ratio) const {
  ratio = board.pageHeightRatio();
  if (ratio >= 0) return true;
  TLK_LOG(board.logger(), TLKLogLevelWarning, "wb: invalid pageHeightRatio:%f < 0, *****", ratio);
  return false;
}

void TLKWhiteboardPages::logInvalidRange(TLKWhiteboard& board, const TLKWhiteboardPageRange& range,
                                         const ui::Rect& rect) const {
  TLK_LOG(board.logger(), TLKLogLevelError, "error page scope start:%d stop:%d, rect:%@ pageRatio:%f *****",
          range.start, range.end, rect, board.pageHeightRatio());
}

ui::Rect TLKWhiteboardPages::pageFrame(int32_t page) const {
  return collectionView_->layoutAttributesForItem(page).frame;
}

int TLKWhiteboardPages::drawElements(ui::GraphicsContext& context, const ui::Rect& frame, size_t from,
                                     size_t to,
                                     const std::function<bool(const TLKWhiteboardElement&)>& take) const {
  auto board = board_.lock();
  if (!board) return 0;
  const auto& elements = board->elements();
  int drawn = 0;
  // The end index is capped at the element count, so a `to` past the end is harmless. Elements are
  // drawn in index order.
  for (size_t i = from; i < std::min(to, elements.size()); ++i) {
    TLKWhiteboardElement& e = *elements[i];
    // Elements the filter rejects, and those whose un-normalised area misses the frame, are
    // skipped and not counted.
    if (!take(e) || !board->unNormRect(e.rectWithOffset()).intersects(frame)) continue;
    e.renderToCurrentContextInRect(context, frame);
    ++drawn;
  }
  return drawn;
}

// --- Cells ---

int TLKWhiteboardPages::numberOfItems(ui::CollectionView&) {
  // This is kDefaultNumPages until an imported document sets it to its own page count.
  return numPages_;
}

ui::Size TLKWhiteboardPages::sizeForItem(ui::CollectionView& list, int) {
  auto board = board_.lock();
  // With no board, or with a negative ratio, the cell height is zero.
  const double ratio = board ? std::max(board->pageHeightRatio(), 0.0) : 0;
  return {list.frame().width(), TLKPageCellHeight(list.frame().width(), ratio)};
}

std::shared_ptr<ui::View> TLKWhiteboardPages::cellForItem(ui::CollectionView& list, int item) {
  auto cell = std::static_pointer_cast<TLKWhiteboardCell>(
      list.dequeueReusableCell(TLKWhiteboardCell::kReuseIdentifier));
  // The cell's grid reaches this page list only through a weak pointer, so a pooled cell does not
  // keep it alive.
  cell->grid().whiteboard = weak_from_this();
  // Document pages are counted from 1 while list items start at 0, hence item + 1.
  if (PDFDocument_) cell->PDFView().setPage(PDFDocument_->page(item + 1));
  return cell;
}

// Brings a possibly reused cell up to date with its item: layout attributes, background picture
// and index.
void TLKWhiteboardPages::refreshCell(TLKWhiteboardCell& cell, int32_t item) {
  cell.grid().layoutAttribute = collectionView_->layoutAttributesForItem(item);
  auto background = pagedBackground_.find(item);
  std::shared_ptr<const ui::Image> picture =
      background == pagedBackground_.end() ? nullptr : background->second;
  // The image is replaced only when the pointer differs, so repeated refreshes of the same page
  // leave the view alone.
  if (cell.imageView().image() != picture) cell.imageView().setImage(std::move(picture));
  cell.grid().index = item;
}

void TLKWhiteboardPages::willDisplayCell(ui::CollectionView&, ui::View& view, int item) {
  auto& cell = static_cast<TLKWhiteboardCell&>(view);
  refreshCell(cell, item);
  cell.grid().setNeedsDisplay();
  // Each newly shown item also moves the caches of pages kEvictDistance or more away out to files.
  moveFarCachesToFiles(item);
}

void TLKWhiteboardPages::drawCell() {
  auto board = board_.lock();
  if (!board) return;
  // Selection changes are reported before every visible cell is redrawn.
  board->actionReport().checkElementSelectOrUnSelect(board->mySelectedElements());
  for (auto& [item, view] : collectionView_->visibleCells()) {
    auto& cell = static_cast<TLKWhiteboardCell&>(*view);
    refreshCell(cell, item);
    cell.grid().setNeedsDisplay();
  }
}

void TLKWhiteboardPages::drawCellInRect(const ui::Rect& rect) {
  auto board = board_.lock();
  if (!board) return;
  // The area is converted to board points once. Each cell then gets it in its own coordinates by
  // subtracting the cell's origin.
  const ui::Rect area = board->unNormRect(rect);
  for (auto& [item, view] : collectionView_->visibleCells()) {
    auto& cell = static_cast<TLKWhiteboardCell&>(*view);
    refreshCell(cell, item);
    // Only cells that meet the area are invalidated.
    if (cell.frame().intersects(area)) {
      cell.grid().setNeedsDisplayInRect(area.offsetBy(-cell.frame().x(), -cell.frame().y()));
    }
  }
}

void TLKWhiteboardPages::drawCellInChanging(const ui::Rect& rect) {
  auto board = board_.lock();
  double ratio = 0;
  // A negative ratio ends here with a warning, and no cache entry is touched.
  if (!board || !validRatio(*board, ratio)) return;
  const TLKWhiteboardPageRange range = TLKPageRangeOfRect(rect, ratio);
  // A range past the page count, or one made negative by saturation, is logged and dropped rather
  // than clamped.
  if (!range.isValid(numPages_)) {
    logInvalidRange(*board, range, rect);
    return;
  }
  // Each touched page's cache entry is marked for redraw, so redrawCacheForPage rebuilds it from
  // the elements.
  for (int32_t page = range.start; page < range.end; ++page)
    drawCaches_[page] = std::string(kTLKPageCacheRedraw);
  const ui::Rect area = board->unNormRect(rect);
  for (auto& [item, view] : collectionView_->visibleCells()) {
    auto& cell = static_cast<TLKWhiteboardCell&>(*view);
    refreshCell(cell, item);
    // Unlike drawCellInRect, every visible cell is marked as editing and invalidated, including
    // cells whose frame the area misses.
    cell.grid().setIsEditing(true);
    cell.grid().setNeedsDisplayInRect(area.offsetBy(-cell.frame().x(), -cell.frame().y()));
  }
}

// --- Scrolling ---

void TLKWhiteboardPages::scrollTo(ui::Point offset, bool animated) {
  collectionView_->setContentOffset(offset, animated);
}

void TLKWhiteboardPages::scrollToPage(int32_t page, bool animation) {
  auto board = board_.lock();
  if (!board) return;
  // The page is clamped to the last page, or to 0 when there are no pages.
  page = std::clamp(page, 0, std::max(numPages_ - 1, 0));
  // The offset uses the unrounded page height: page 3 at width 768 and ratio 1.3334 starts at y ≈
  // 3072.15.
  const ui::Point offset{0, collectionView_->frame().width() * board->pageHeightRatio() * page};
  // The board's stored offset is set before the list scrolls, so both hold the same value.
  board->setContentOffset(offset);
  collectionView_->setContentOffset(offset, animation);
  if (auto app = board->appDelegate()) app->scrollToPageNumber(*board, page);
}

void TLKWhiteboardPages::scrollToOffsetPage(double page, bool animation) {
  auto board = board_.lock();
  double ratio = 0;
  if (!board || !validRatio(*board, ratio)) return;
  if (page < 0) page = 0;
  // Above the range, a fractional page is cut to numPages_ − 1.
  if (page >= numPages_) page = numPages_ - 1;
  const double pageHeight = TLKPageHeight(collectionView_->frame().width(), ratio);
  // The cap keeps the view's bottom edge at or before the end of the last page. With page height
  // 1000, 5 pages and frame height 800, page 4.9 gives min(4900, 4200) = 4200.
  const double y = std::min(pageHeight * page, pageHeight * numPages_ - collectionView_->frame().height());
  if (auto app = board->appDelegate()) {
    // The page reported is the one actually reached, 4.2 in that example. A zero page height with
    // y = 0 gives NaN, which is reported as 0.
    const double shown = y / pageHeight;
    app->scrollToPageNumber(*board, std::isnan(shown) ? 0 : shown);
  }
  board->setContentOffset({0, y});
  collectionView_->setContentOffset({0, y}, animation);
}

double TLKWhiteboardPages::currentPageNumber() const {
  auto board = board_.lock();
  double ratio = 0;
  if (!board || !validRatio(*board, ratio)) return 0;
  // This is the fractional page under the list's offset. A zero ratio or width with a zero offset
  // gives NaN, which is returned as 0.
  const double page = collectionView_->contentOffset().y / (ratio * board->viewWidth());
  return std::isnan(page) ? 0 : page;
}

// --- Backgrounds and the imported document ---

void TLKWhiteboardPages::setBackground(std::shared_ptr<const ui::Image> picture, int32_t page) {
  if (!picture) {
    pagedBackground_.erase(page);
    drawCell();
    return;
  }
  const ui::Size size = picture->size();
  const double longSide = std::max(size.width, size.height), shortSide = std::min(size.width, size.height);
  if (longSide > kBackgroundMaxLongSide) {
    // Scaling takes the larger of the two ratios. 4000 × 2000 gives max(0.32, 0.32) → 1280 × 640.
    // 3000 × 1000 gives max(0.427, 0.64) = 0.64 → 1920 × 640.
    const double g = shortSide <= kBackgroundMaxShortSide
                         ? 1
                         : std::max(kBackgroundMaxLongSide / longSide, kBackgroundMaxShortSide / shortSide);
    const ui::Size target{size.width * g, size.height * g};
    // If the bitmap context cannot be made, the full-size picture is stored instead.
    if (auto bitmap = ui::ImageContext::make(target, false, 1)) {
      bitmap->context().drawImage(*picture, ui::Rect::make(0, 0, target.width, target.height));
      picture = bitmap->image();
    }
  }
  // Any earlier background of the page is replaced.
  pagedBackground_[page] = std::move(picture);
  drawCell();
}

std::shared_ptr<ui::PDFDocument> TLKWhiteboardPages::getPDFDocument(const std::filesystem::path& path,
                                                                    std::string* error) {
  auto document = ui::PDFDocument::open(path, error);
  if (!document) return nullptr;
  const int pages = document->numberOfPages();
  // Zero pages, or more than kMaxPDFPages, is refused, with a reason given when the caller passed
  // an error string.
  if (pages < 1 || pages > kMaxPDFPages) {
    if (error) *error = pages < 1 ? "no page" : "too many pages";
    return nullptr;
  }
  // The first page sets the page shape: it must have one.
  auto first = document->page(1);
  const ui::Size box = first ? first->cropBoxSize() : ui::Size{};
  // The negated comparisons also reject NaN sizes. The finiteness test catches a ratio that
  // overflows to infinity for a tiny width.
  if (!(box.width > 0) || !(box.height > 0) || !std::isfinite(box.height / box.width)) {
    if (error) *error = "first page has no size";
    return nullptr;
  }
  return document;
}

bool TLKWhiteboardPages::setPDFPath(const std::filesystem::path& path) {
  auto board = board_.lock();
  if (!board) return false;
  std::string error;
  // A failed open also clears any document loaded before.
  PDFDocument_ = getPDFDocument(path, &error);
  if (!PDFDocument_) {
    TLK_LOG(board->logger(), TLKLogLevelWarning, "wb: can not open pdf:%@, %@", path.string(), error);
    return false;
  }
  numPages_ = PDFDocument_->numberOfPages();
  // page(1) exists with a positive, finite size here, because getPDFDocument checked it. Its shape
  // sets the ratio for every board page.
  const ui::Size box = PDFDocument_->page(1)->cropBoxSize();
  board->setPageHeightRatio(box.height / box.width);
  // Spacing is recomputed for the new ratio at the current width, the same way layoutSubviews does
  // it.
  collectionView_->setLineSpacing(
      TLKPageLineSpacing(collectionView_->frame().width(), board->pageHeightRatio()));
  collectionView_->reloadData();
  return true;
}

}  // namespace tlk
