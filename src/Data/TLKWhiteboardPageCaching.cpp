// The page caches: what each page's finished elements look like, kept as a picture, marked stale, or
// moved to a file while the page is far from view.
#include <cstdlib>

#include "Data/TLKWhiteboard.h"
#include "Data/TLKWhiteboardPages.h"
#include "Platform/UI/ImageContext.h"
#include "Transport/TLKLog.h"

namespace tlk {

namespace {
bool isActiveAndFinished(const TLKWhiteboardElement& e) {
  // Elements still being created are left out, so a rebuilt page cache holds only finished work.
  return e.isActive() && e.status != TLKWhiteboardElementStatusCreating;
}
}  // namespace

// Adds a just-finished element to each page cache it overlaps. It draws the old picture and then
// the element into a new bitmap. A page without an entry starts from an empty bitmap, and a page
// whose entry is text is left alone.
void TLKWhiteboardPages::drawToCacheForElement(const TLKWhiteboardElement& finished) {
  auto board = board_.lock();
  double ratio = 0;
  if (!board || !validRatio(*board, ratio)) return;
  // Drawing fills the element's scratch fields (decoded picture, path state) only.
  auto& element = const_cast<TLKWhiteboardElement&>(finished);
  const ui::Rect rect = element.rectWithOffset();
  TLKWhiteboardPageRange range = TLKPageRangeOfRect(rect, ratio);
  // An out-of-range span is logged and clamped here, whereas redrawCacheForDirtyRect gives up on
  // it.
  if (!range.isValid(numPages_)) {
    logInvalidRange(*board, range, rect);
    range = range.clamped(numPages_);
  }
  const ui::Rect area = board->unNormRect(rect);
  for (int32_t page = range.start; page < range.end; ++page) {
    const ui::Rect frame = pageFrame(page);
    if (!frame.intersects(area)) continue;
    auto bitmap = ui::ImageContext::make(frame.size, false, board->screenScale());
    if (!bitmap) continue;
    if (auto entry = drawCaches_.find(page); entry != drawCaches_.end()) {
      auto* picture = std::get_if<std::shared_ptr<const ui::Image>>(&entry->second);
      if (!picture || !*picture) {
        TLK_LOG(board->logger(), TLKLogLevelInfo,
                "wb: cache is not uiimage, %@ when draw element:%d to cache for page:%d",
                TLKDescribePageCacheEntry(&entry->second), element.eid, page);
        continue;
      }
      // The bitmap covers only this page's frame, so the old picture is drawn from the origin at
      // page size.
      bitmap->context().drawImage(**picture, ui::Rect::make(0, 0, frame.width(), frame.height()));
    }
    element.renderToCurrentContextInRect(bitmap->context(), frame);
    drawCaches_[page] = bitmap->image();
  }
}

// Draws the elements that pass take, over the whole list, into one page-sized bitmap. keepBlank
// decides whether a page where nothing was drawn still gets a picture.
std::shared_ptr<const ui::Image> TLKWhiteboardPages::renderPage(
    int32_t page, bool keepBlank, const std::function<bool(const TLKWhiteboardElement&)>& take) {
  auto board = board_.lock();
  const ui::Rect frame = pageFrame(page);
  if (!board || frame.isNull()) return nullptr;
  auto bitmap = ui::ImageContext::make(frame.size, false, board->screenScale());
  if (!bitmap) return nullptr;
  const int drawn = drawElements(bitmap->context(), frame, 0, board->elements().size(), take);
  return drawn > 0 || keepBlank ? bitmap->image() : nullptr;
}

void TLKWhiteboardPages::redrawCacheForDirtyRect(const ui::Rect& rect) {
  auto board = board_.lock();
  double ratio = 0;
  if (!board || !validRatio(*board, ratio)) return;
  const TLKWhiteboardPageRange range = TLKPageRangeOfRect(rect, ratio);
  if (!range.isValid(numPages_)) {
    logInvalidRange(*board, range, rect);
    return;
  }
  const ui::Rect area = board->unNormRect(rect);
  for (int32_t page = range.start; page < range.end; ++page) {
    if (!pageFrame(page).intersects(area)) continue;
    // keepBlank is true, so a page whose elements all went away gets an empty picture instead of
    // keeping the old one. This path also draws elements that are still being created.
    if (auto picture = renderPage(page, true, [](const TLKWhiteboardElement& e) { return e.isActive(); })) {
      drawCaches_[page] = std::move(picture);
    }
  }
}

void TLKWhiteboardPages::redrawAll() {
  // Marks every page stale, even pages that had no entry; redrawCacheForPage renders each one when
  // a grid draws that page.
  for (int32_t page = 0; page < numPages_; ++page) drawCaches_[page] = std::string(kTLKPageCacheRedraw);
}

bool TLKWhiteboardPages::isCacheFilePath(const std::string& entry) const {
  auto board = board_.lock();
  const std::string tmp = board ? board->tmpPath().string() : std::string();
  // Text counts as a file path when it starts with the board's temporary directory; with an empty
  // directory, no text counts.
  return !tmp.empty() && entry.starts_with(tmp);
}

void TLKWhiteboardPages::restoreCacheFromPath(int32_t page, const std::string& path) {
  auto board = board_.lock();
  if (!board) return;
  if (auto picture = TLKLoadPageCacheFile(path, board->screenScale())) {
    drawCaches_[page] = std::move(picture);
  } else {
    // A file that cannot be read or decoded drops the entry, so the page is treated as having no
    // finished element.
    drawCaches_.erase(page);
  }
}

void TLKWhiteboardPages::redrawCacheForPage(int32_t page) {
  auto board = board_.lock();
  if (!board) return;
  auto entry = drawCaches_.find(page);
  const std::string* text = entry == drawCaches_.end() ? nullptr : std::get_if<std::string>(&entry->second);
  if (!text) {
    TLK_LOG(board->logger(), TLKLogLevelWarning, "wb: cache is not string when redraw cache for page:%d, %@",
            page, TLKDescribePageCacheEntry(entry == drawCaches_.end() ? nullptr : &entry->second));
    return;
  }
  if (*text == kTLKPageCacheRedraw) {
    // keepBlank is false: a page with nothing finished loses its entry instead of keeping an empty
    // picture.
    if (auto picture = renderPage(page, false, isActiveAndFinished)) {
      entry->second = std::move(picture);
    } else {
      drawCaches_.erase(entry);
      TLK_LOG(board->logger(), TLKLogLevelInfo, "wb: redraw cache for page:%d isBlank:%d", page, 1);
    }
  } else if (isCacheFilePath(*text)) {
    // The path is copied because restoreCacheFromPath replaces or erases the entry that text
    // points into.
    const std::string path = *text;
    restoreCacheFromPath(page, path);
    TLK_LOG(board->logger(), TLKLogLevelInfo,
            "wb: restore cache uiimage from path:%@ when redraw cache for page:%d", path, page);
  } else {
    TLK_LOG(board->logger(), TLKLogLevelWarning, "wb: error cache string:%@ when redraw cache for page:%d",
            *text, page);
  }
}

// Pictures at least kEvictDistance pages from shownPage are saved to files and replaced by their
// path. Paths within kRestoreDistance of shownPage are loaded back into pictures. Text that is not
// a path, such as "redraw", is left as it is.
void TLKWhiteboardPages::moveFarCachesToFiles(int32_t shownPage) {
  auto board = board_.lock();
  if (!board) return;
  for (auto it = drawCaches_.begin(); it != drawCaches_.end();) {
    const int32_t page = it->first;
    // The iterator moves on before the entry is used, because restoreCacheFromPath may erase this
    // entry.
    auto& entry = (it++)->second;
    const int32_t distance = std::abs(page - shownPage);
    if (auto* picture = std::get_if<std::shared_ptr<const ui::Image>>(&entry); picture && *picture) {
      if (distance < kEvictDistance) continue;
      const std::string path =
          TLKPageCacheFilePath(board->tmpPath(), board->sessionId(), board->wbid(), page).string();
      // A picture that could not be saved stays in memory rather than being lost.
      if (!TLKSavePageCacheFile(**picture, path)) {
        TLK_LOG(board->logger(), TLKLogLevelWarning,
                "wb: save cache uiimage to path:%@ failed willDisplay:%d", path, shownPage);
        continue;
      }
      // The cache drops its picture only after the file was written.
      entry = path;
      TLK_LOG(board->logger(), TLKLogLevelInfo, "wb: save cache uiimage to path:%@ willDisplay:%d", path,
              shownPage);
    } else if (auto* text = std::get_if<std::string>(&entry);
               text && distance <= kRestoreDistance && isCacheFilePath(*text)) {
      const std::string path = *text;
      restoreCacheFromPath(page, path);
      TLK_LOG(board->logger(), TLKLogLevelInfo, "wb: restore cache uiimage from path:%@ willDisplay:%d", path,
              shownPage);
    }
  }
}

}  // namespace tlk
