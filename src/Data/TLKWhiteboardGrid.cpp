// How a page's drawing layer is drawn: from the page cache, or, while elements change, from the
// caches below and above the changing range with only that range drawn live.
#include <optional>

#include "Data/TLKWhiteboard.h"
#include "Data/TLKWhiteboardCell.h"
#include "Data/TLKWhiteboardPages.h"
#include "Platform/UI/ImageContext.h"
#include "Transport/TLKLog.h"

namespace tlk {

namespace {

bool isActive(const TLKWhiteboardElement& e) {
  return e.isActive();
}

bool isChanging(const TLKWhiteboardElement& e) {
  // Only Editing elements that this user or a peer is changing count; together they mark the span
  // that drawSplit draws live.
  return (e.isChangingBySelf() || e.isChangingByOthers()) && e.status == TLKWhiteboardElementStatusEditing;
}

// Elements [from, to) of the board drawn into a page-sized picture; null when none was drawn.
std::shared_ptr<const ui::Image> splitCache(TLKWhiteboardPages& pages, const ui::Rect& frame, double scale,
                                            size_t from, size_t to) {
  auto bitmap = ui::ImageContext::make(frame.size, false, scale);
  // Null both when no bitmap could be made and when nothing in the range was drawn, so a range of
  // inactive elements costs no picture.
  if (!bitmap || pages.drawElements(bitmap->context(), frame, from, to, isActive) == 0) return nullptr;
  return bitmap->image();
}

void drawIfMeets(ui::GraphicsContext& context, TLKWhiteboard& board, TLKWhiteboardElement* e,
                 const ui::Rect& frame) {
  if (e && board.unNormRect(e->rectWithOffset()).intersects(frame))
    e->renderToCurrentContextInRect(context, frame);
}

}  // namespace

// Draws the layer in three parts: a cached picture of the elements below the first changing one,
// the changing span drawn live, and a cached picture of the elements above the last changing one.
// With 10 elements changing at 3..5, the bottom cache holds 0..2, elements 3..5 are drawn live,
// and the top cache holds 6..9. Each cache is rebuilt only when its boundary index moves.
void TLKWhiteboardGrid::drawSplit(ui::GraphicsContext& context, TLKWhiteboardPages& pages) {
  auto board = pages.whiteboard();
  const auto& elements = board->elements();
  std::optional<size_t> first, last;
  for (size_t i = 0; i < elements.size(); ++i) {
    if (!isChanging(*elements[i])) continue;
    if (!first) first = i;
    last = i;
  }
  // Nothing is changing any more, so editing ends and drawRect falls back to the page cache in the
  // same call.
  if (!first) {
    setIsEditing(false);
    return;
  }
  const ui::Rect frame = layoutAttribute.frame;
  const ui::Rect pageBounds = bounds();
  const int32_t firstIndex = static_cast<int32_t>(*first), lastIndex = static_cast<int32_t>(*last);
  if (eiBottom == -1 || eiBottom != firstIndex) {
    TLK_LOG(board->logger(), TLKLogLevelInfo, "wb: create cacheBottom to %d while bottom change from %d",
            firstIndex, eiBottom);
    eiBottom = firstIndex;
    // When index 0 is the first changing element, nothing lies below it to cache.
    cacheBottom = *first >= 1 ? splitCache(pages, frame, board->screenScale(), 0, *first) : nullptr;
  }
  if (cacheBottom) context.drawImage(*cacheBottom, pageBounds);
  // The live span goes between the two caches so the stacking order matches list order.
  pages.drawElements(context, frame, *first, *last + 1, isActive);
  if (eiTop == -1 || eiTop != lastIndex) {
    TLK_LOG(board->logger(), TLKLogLevelInfo, "wb: create cacheTop from %d while top change from %d",
            lastIndex, eiTop);
    eiTop = lastIndex;
    cacheTop = *last + 1 < elements.size()
                   ? splitCache(pages, frame, board->screenScale(), *last + 1, elements.size())
                   : nullptr;
  }
  if (cacheTop) context.drawImage(*cacheTop, pageBounds);
}

void TLKWhiteboardGrid::drawRect(ui::GraphicsContext& context, const ui::Rect& /*rect*/) {
  auto pages = whiteboard.lock();
  auto board = pages ? pages->whiteboard() : nullptr;
  if (!board) return;
  const ui::Rect frame = layoutAttribute.frame;
  if (frame.isNull()) return;

  // drawSplit may clear isEditing_, which is why the flag is tested again instead of using else.
  if (isEditing_) drawSplit(context, *pages);
  if (!isEditing_) {
    auto& caches = pages->drawCaches();
    auto entry = caches.find(index);
    // A text entry is stale or moved to a file. redrawCacheForPage turns it into a picture or
    // erases it, so the lookup is repeated afterwards.
    if (entry != caches.end() && std::holds_alternative<std::string>(entry->second)) {
      pages->redrawCacheForPage(index);
      entry = caches.find(index);
    }
    if (entry != caches.end()) {
      if (auto* picture = std::get_if<std::shared_ptr<const ui::Image>>(&entry->second);
          picture && *picture) {
        context.drawImage(**picture, bounds());
      }
    }
  }

  // Active elements of peers, then this user's own, are drawn over the cached layer, followed by
  // this user's selected elements.
  for (const auto& e : board->peersActiveElements()) drawIfMeets(context, *board, e.get(), frame);
  drawIfMeets(context, *board, board->myActiveElement().get(), frame);
  for (const auto& e : board->mySelectedElements()) {
    if (board->unNormRect(e->rectWithOffset()).intersects(frame))
      e->renderToCurrentContextInRectWithOnlyRect(context, frame);
  }

  const ui::Rect selectRect = pages->selectRect();
  if (selectRect.isNull()) return;
  const ui::Point offset = pages->collectionView().contentOffset();
  // selectRect is in view coordinates. Adding the collection view's content offset moves it into
  // board coordinates, so it can be tested against the page frame.
  const ui::Rect inBoard = selectRect.offsetBy(offset.x, offset.y);
  if (!inBoard.intersects(frame)) return;
  ui::BezierPath outline = ui::BezierPath::rect(inBoard.offsetBy(-frame.x(), -frame.y()));
  outline.setLineWidth(1);
  // Two dashed strokes with phases 0 and 5 interleave light and dark gray dashes along the same
  // outline.
  outline.setLineDash({5, 5}, 0);
  context.strokePath(outline, ui::Color::lightGray());
  outline.setLineDash({5, 5}, 5);
  context.strokePath(outline, ui::Color::darkGray());
}

}  // namespace tlk
