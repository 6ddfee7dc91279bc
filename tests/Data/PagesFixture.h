/*
 * Sets up a whiteboard and its page list for page tests, with helpers that place rectangles,
 * render a page's visible cell and read that page's draw cache. SetUp must run before any helper,
 * because each one goes through `board` or `pages`. Two functions then measure how far two renders
 * differ per colour channel.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Data/ElementSamples.h"
#include "Data/TLKWhiteboard.h"
#include "Data/TLKWhiteboardCell.h"
#include "Data/TLKWhiteboardPages.h"
#include "Platform/UI/ImageContext.h"
#include "Runtime/SimRuntime.h"
#include "Support/LogCapture.h"

namespace tlk::test {

// A board 200 × 300 points at scale 1 (pages 300 points tall, ratio 1.5) with its page list and a
// private temporary directory.
class PagesTest : public ::testing::Test {
 protected:
  static constexpr double kWidth = 200, kHeight = 300;

  void SetUp() override {
    // The directory name carries the process id and the test name, so concurrent test processes
    // and separate tests never share one; it is emptied first in case an earlier run left files
    // behind.
    tmp = std::filesystem::temp_directory_path() /
          ("tlk-wbpages-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(tmp);
    std::filesystem::create_directories(tmp);
    board = TLKWhiteboard::create({.runtime = &rt, .logger = &logger, .tmpPath = tmp, .viewWidth = kWidth});
    board->setSessionId(77);
    board->setWbid(3);
    pages = TLKWhiteboardPages::create(board);
    pages->layoutSubviews({kWidth, kHeight});
  }
  void TearDown() override { std::filesystem::remove_all(tmp); }

  // A rectangle outline, 10 points wide, around a normalised area.
  ElementPtr box(int32_t eid, ui::Rect norm, uint32_t color) {
    // The element's points are two opposite corners of the area, and the same area is stored in
    // rect below.
    auto e = makeElement(TLKWhiteboardElementTypeRectangle, {norm.origin, {norm.maxX(), norm.maxY()}});
    e->whiteboard = board;
    e->eid = eid;
    e->rect = norm;
    e->color = static_cast<int32_t>(color);
    return e;
  }
  // A box near the top left of page `page`, its colour and place depending on the page.
  ElementPtr boxOnPage(int32_t page, uint32_t color) {
    // In normalised units each page is 1.5 tall, so page 2 gives eid 3 at x 0.14, y 3.2, size 0.4
    // × 0.5; the x offset repeats every ten pages.
    return box(page + 1, ui::Rect::make(0.1 + 0.02 * (page % 10), page * 1.5 + 0.2, 0.4, 0.5), color);
  }
  void place(std::vector<ElementPtr> elements) { board->setElements(std::move(elements)); }

  // What the page's cell shows, over white.
  std::shared_ptr<const ui::Image> shownPage(int32_t page) {
    // Scrolls without animation so the page's cell is among the visible cells before it is looked
    // up.
    pages->scrollToPage(page, false);
    auto& cell = *pages->collectionView().visibleCells().at(page);
    auto bitmap = ui::ImageContext::make(cell.frame().size, true, 1);
    cell.render(bitmap->context());
    return bitmap->image();
  }
  TLKWhiteboardCell& cellOf(int32_t page) {
    return static_cast<TLKWhiteboardCell&>(*pages->collectionView().visibleCells().at(page));
  }
  const TLKWhiteboardPageCacheEntry* entry(int32_t page) {
    auto it = pages->drawCaches().find(page);
    return it == pages->drawCaches().end() ? nullptr : &it->second;
  }
  std::shared_ptr<const ui::Image> pictureOf(int32_t page) {
    auto* e = entry(page);
    // The cache entry is a variant. Only its image alternative yields a picture; any other
    // alternative, or a missing entry, gives null.
    auto* p = e ? std::get_if<std::shared_ptr<const ui::Image>>(e) : nullptr;
    return p ? *p : nullptr;
  }

  SimRuntime rt{SimRuntime::Options{}};
  TLKLogger logger;
  LogCapture log{logger};
  std::filesystem::path tmp;
  std::shared_ptr<TLKWhiteboard> board;
  std::shared_ptr<TLKWhiteboardPages> pages;
};

inline constexpr uint32_t kRed = 0xFFFF0000u, kBlue = 0xFF0000FFu, kGreen = 0xFF00C000u;

// Largest difference of any channel between two pictures of the same pixel size; 255 when the sizes differ.
inline int maxChannelDifference(const ui::Image& a, const ui::Image& b) {
  // Pictures of different sizes are not compared at all and count as the largest possible
  // difference.
  if (a.pixelWidth() != b.pixelWidth() || a.pixelHeight() != b.pixelHeight()) return 255;
  int worst = 0;
  for (int y = 0; y < a.pixelHeight(); ++y)
    for (int x = 0; x < a.pixelWidth(); ++x) {
      const uint32_t p = a.pixelAt(x, y), q = b.pixelAt(x, y);
      // All four 8-bit fields of the packed pixel are compared, including the top byte.
      for (int shift = 0; shift < 32; shift += 8)
        worst = std::max(worst, std::abs(int((p >> shift) & 0xFF) - int((q >> shift) & 0xFF)));
    }
  return worst;
}

// Mean absolute channel difference.
inline double meanChannelDifference(const ui::Image& a, const ui::Image& b) {
  double sum = 0;
  for (int y = 0; y < a.pixelHeight(); ++y)
    for (int x = 0; x < a.pixelWidth(); ++x) {
      const uint32_t p = a.pixelAt(x, y), q = b.pixelAt(x, y);
      // Only the low three bytes count here, unlike in maxChannelDifference. A 1 × 1 pair that
      // differs by 30 in one of them gives 30 / 3 = 10.
      for (int shift = 0; shift < 24; shift += 8)
        sum += std::abs(int((p >> shift) & 0xFF) - int((q >> shift) & 0xFF));
    }
  return sum / (3.0 * a.pixelWidth() * a.pixelHeight());
}

}  // namespace tlk::test
