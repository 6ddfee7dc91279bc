/*
 * Tests page geometry and the per-page drawing caches of the whiteboard page view.
 * TLKPageRangeOfRect maps a rectangle in board widths, where each page is ratio widths tall, to
 * the half-open range of pages it meets. The PagesTest fixture lays out 200 × 300 pages at ratio
 * 1.5 and checks what each test expects: cell layout, and entries of drawCaches moving between
 * absent, an image, the string "redraw" and a file path. It also covers far pages saved to files
 * and read back, live drawing of changing elements between split caches, partial refresh,
 * scrolling, backgrounds and imported PDFs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Data/PagesFixture.h"
#include "Data/TLKWhiteboardAppDelegate.h"
#include "Data/TLKWhiteboardPageGeometry.h"
#include "Data/TLKWhiteboardPictureCache.h"
#include "Platform/UI/PDFContext.h"
#include "Platform/UI/PDFDocument.h"

namespace tlk::test {
namespace {

TEST(PageGeometryTest, RangesOfNormalisedRectangles) {
  constexpr double kHuge = 1e300;
  const struct {
    ui::Rect rect;
    double ratio;
    int32_t start, end;
    bool validIn100;
  } cases[] = {
      {ui::Rect::make(0.1, 1.4, 0.2, 0.3), 1.5, 0, 2, true},  // across the first page break
      {ui::Rect::make(0, 0, 0.1, 0.1), 1.5, 0, 1, true},
      {ui::Rect::make(0, 149, 0.1, 2), 1.5, 99, 101, false},  // over the bottom of the last page
      {ui::Rect::make(0, -2, 0.1, 1), 1.5, -1, 0, false},
      {ui::Rect::make(0, kHuge, 0.1, 1), 1.5, INT32_MAX, INT32_MAX, false},  // saturates, never overflows
      {ui::Rect::null(), 1.5, INT32_MAX, INT32_MAX, false},
  };
  for (const auto& c : cases) {
    const auto range = TLKPageRangeOfRect(c.rect, c.ratio);
    EXPECT_EQ(range.start, c.start) << c.rect.description();
    EXPECT_EQ(range.end, c.end) << c.rect.description();
    EXPECT_EQ(range.isValid(100), c.validIn100) << c.rect.description();
  }
  // clamped raises a hugely negative start to page 0.
  EXPECT_EQ(TLKPageRangeOfRect(ui::Rect::make(0, -kHuge, 1, 1), 1.5).clamped(100).start, 0);
}

TEST_F(PagesTest, CellsOverlapSoPagesStartExactlyRatioTimesWidthApart) {
  board->setPageHeightRatio(1.5);
  // A width of 375 at ratio 1.5 gives pages 562.5 tall.
  pages->layoutSubviews({375, 562.5});
  // The cell height is rounded up to 563 and the spacing of −0.5 overlaps neighbours, so page 4
  // starts at exactly 4 · 562.5 = 2250.
  EXPECT_EQ(pages->sizeForItem(pages->collectionView(), 4).height, 563);
  EXPECT_DOUBLE_EQ(pages->collectionView().lineSpacing(), -0.5);
  EXPECT_DOUBLE_EQ(pages->pageFrame(4).y(), 2250);
  EXPECT_EQ(pages->collectionView().numberOfItems(), 100);
}

TEST_F(PagesTest, FirstLayoutTakesTheRatioFromTheFrame) {
  // The fixture's first layout of a 200 × 300 frame set 300 / 200 = 1.5 and logged it once.
  EXPECT_DOUBLE_EQ(board->pageHeightRatio(), 1.5);
  EXPECT_EQ(log.countStarting(TLKLogLevelInfo, "wb: set pageHeightRatio 1.500000 at first layoutSubviews"),
            1u);
  pages->layoutSubviews({400, 400});  // later layouts keep it
  EXPECT_DOUBLE_EQ(board->pageHeightRatio(), 1.5);
}

TEST_F(PagesTest, ElementAcrossAPageBreakGoesIntoBothCaches) {
  // y 1.4 to 1.7 widths is 280 to 340 points, so rows 280 to 300 lie on page 0 and rows 0 to 40 on
  // page 1; x 0.2 · 200 = 40 is the outline's left edge.
  auto e = box(1, ui::Rect::make(0.2, 1.4, 0.4, 0.3), kRed);  // y 280 … 340 in points
  place({e});
  pages->drawToCacheForElement(*e);
  auto page0 = pictureOf(0), page1 = pictureOf(1);
  ASSERT_TRUE(page0 && page1);
  EXPECT_EQ(page0->pixelAt(40, 285), kRed);  // left edge of the outline, near the page's bottom
  EXPECT_EQ(page1->pixelAt(40, 20), kRed);   // and on the next page
  // Page 2 is not reached, so it gets no entry.
  EXPECT_EQ(entry(2), nullptr);
}

TEST_F(PagesTest, ElementOverTheLastPageLogsTheScopeAndStillReachesThatPage) {
  // y 149.8 to 150.8 ranges over pages 99 to 101; the overflow is logged, but 29960 − 99 · 300 =
  // 260 puts the top on page 99.
  auto e = box(1, ui::Rect::make(0.2, 149.8, 0.4, 1), kRed);
  place({e});
  pages->drawToCacheForElement(*e);
  EXPECT_TRUE(log.has(TLKLogLevelError, "error page scope start:99 stop:101, rect:" +
                                            e->rectWithOffset().description() + " pageRatio:1.500000 *****"));
  ASSERT_TRUE(pictureOf(99));
  EXPECT_EQ(pictureOf(99)->pixelAt(40, 295), kRed);
}

TEST_F(PagesTest, ElementFarOutsideEveryPageTouchesNoCache) {
  // y 1e12 maps to no page, so each of the two calls only logs its scope error.
  auto e = box(1, ui::Rect::make(0.2, 1e12, 0.4, 1), kRed);
  place({e});
  pages->drawToCacheForElement(*e);
  pages->redrawCacheForDirtyRect(e->rectWithOffset());
  EXPECT_TRUE(pages->drawCaches().empty());
  EXPECT_EQ(log.countStarting(TLKLogLevelError, "error page scope"), 2u);
}

// Every move of a page's entry, from the entry before to the entry after.
TEST_F(PagesTest, CacheEntriesFollowTheirTransitions) {
  // Absent means no entry; Picture an image; Redraw the "redraw" marker, which forces a full draw;
  // File any other string, a cache file path.
  enum class Kind { Absent, Picture, Redraw, File };
  auto kindOf = [&](int32_t page) {
    auto* e = entry(page);
    if (!e) return Kind::Absent;
    if (std::holds_alternative<std::shared_ptr<const ui::Image>>(*e)) return Kind::Picture;
    return std::get<std::string>(*e) == "redraw" ? Kind::Redraw : Kind::File;
  };
  // first lies on page 0 and second spans y 0.9 to 1.1, also on page 0.
  auto first = boxOnPage(0, kRed), second = box(2, ui::Rect::make(0.6, 0.9, 0.2, 0.2), kBlue);
  const auto onPage0 = ui::Rect::make(0, 0.1, 1, 1);
  struct Step {
    const char* name;
    std::function<void()> act;
    Kind page0;
  };
  // Steps run in order, each starting from the entry the step before left, and page 0's kind is
  // checked after each.
  const Step steps[] = {
      {"blank page", [] {}, Kind::Absent},
      {"first finished element",
       [&] {
         place({first});
         pages->drawToCacheForElement(*first);
       },
       Kind::Picture},
      {"another element",
       [&] {
         place({first, second});
         pages->drawToCacheForElement(*second);
       },
       Kind::Picture},
      {"dirty area", [&] { pages->redrawCacheForDirtyRect(onPage0); }, Kind::Picture},
      {"redrawAll", [&] { pages->redrawAll(); }, Kind::Redraw},
      {"element on a stale page", [&] { pages->drawToCacheForElement(*second); }, Kind::Redraw},
      {"first draw", [&] { pages->redrawCacheForPage(0); }, Kind::Picture},
      {"changing", [&] { pages->drawCellInChanging(onPage0); }, Kind::Redraw},
      {"first draw, nothing left",
       [&] {
         place({});
         pages->redrawCacheForPage(0);
       },
       Kind::Absent},
      {"dirty area with nothing", [&] { pages->redrawCacheForDirtyRect(onPage0); }, Kind::Picture},
      {"far from the shown page", [&] { pages->scrollToPage(40, false); }, Kind::File},
      {"near again", [&] { pages->scrollToPage(2, false); }, Kind::Picture},
  };
  for (const auto& step : steps) {
    step.act();
    EXPECT_EQ(kindOf(0), step.page0) << step.name;
  }
  EXPECT_TRUE(
      log.has(TLKLogLevelInfo, "wb: cache is not uiimage, redraw when draw element:2 to cache for page:0"));
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "wb: redraw cache for page:0 isBlank:1"));
}

TEST_F(PagesTest, StalePageIncludesEveryFinishedElementWhenNextDrawn) {
  auto a = boxOnPage(0, kRed), b = box(2, ui::Rect::make(0.6, 0.9, 0.2, 0.2), kBlue);
  auto creating = box(3, ui::Rect::make(0.1, 1.1, 0.2, 0.2), kGreen);
  // An element still being created is left out of the cache and has no effect on the expected
  // pixels.
  creating->status = TLKWhiteboardElementStatusCreating;
  place({a, b, creating});
  pages->redrawAll();
  // The page is marked after redrawAll, so b is not drawn on its own; the next draw of page 0
  // renders both a and b.
  pages->drawToCacheForElement(*b);  // leaves "redraw"
  auto shown = shownPage(0);
  EXPECT_EQ(shown->pixelAt(20, 100), kRed);
  EXPECT_EQ(shown->pixelAt(120, 200), kBlue);
  EXPECT_EQ(shown->pixelAt(20, 250), 0xFFFFFFFFu) << "an element being created is not cached";
  ASSERT_TRUE(pictureOf(0));
}

TEST_F(PagesTest, WrongEntriesAreLoggedAndLeftAlone) {
  // A string that is neither the marker nor a readable file is logged and kept unchanged.
  pages->drawCaches()[5] = std::string("bogus");
  pages->redrawCacheForPage(5);
  // Page 6 has no entry; that case is logged with (null).
  pages->redrawCacheForPage(6);
  EXPECT_TRUE(log.has(TLKLogLevelWarning, "wb: error cache string:bogus when redraw cache for page:5"));
  EXPECT_TRUE(log.has(TLKLogLevelWarning, "wb: cache is not string when redraw cache for page:6, (null)"));
  EXPECT_EQ(std::get<std::string>(*entry(5)), "bogus");
}

TEST_F(PagesTest, NegativeRatioStopsEveryPageOperation) {
  // With a negative ratio, each of the five calls below logs one warning and changes nothing.
  board->setPageHeightRatio(-1);
  auto e = boxOnPage(0, kRed);
  place({e});
  pages->drawToCacheForElement(*e);
  pages->redrawCacheForDirtyRect(e->rectWithOffset());
  pages->drawCellInChanging(e->rectWithOffset());
  pages->scrollToOffsetPage(3, false);
  EXPECT_EQ(pages->currentPageNumber(), 0);
  EXPECT_TRUE(pages->drawCaches().empty());
  EXPECT_EQ(log.countStarting(TLKLogLevelWarning, "wb: invalid pageHeightRatio:-1.000000 < 0, *****"), 5u);
  // sizeForItem is the fifth call that logs the warning, and it returns height 0.
  EXPECT_EQ(pages->sizeForItem(pages->collectionView(), 0).height, 0);
}

TEST_F(PagesTest, FarPagesGoToFilesAndComeBackIdentical) {
  // Every page's picture, with antialiased (partly transparent) edges.
  std::map<int32_t, std::shared_ptr<const ui::Image>> originals;
  for (int32_t page = 0; page < 100; ++page) {
    auto e = boxOnPage(page, page % 2 ? kRed : kBlue);
    // The bitmap has a transparent background, so antialiased edges keep partial alpha that the
    // file round trip must preserve.
    auto bitmap = ui::ImageContext::make({kWidth, kHeight}, false, 1);
    e->renderToCurrentContextInRect(bitmap->context(), pages->pageFrame(page));
    originals[page] = bitmap->image();
    pages->drawCaches()[page] = originals[page];
  }
  // After the jump to page 50, pages far from 50 are written out; the jump to 20 then saves page
  // 40 and restores page 19.
  pages->scrollToPage(50, false);
  log.clear();
  pages->scrollToPage(20, false);

  for (int32_t page = 0; page < 100; ++page) {
    auto* e = entry(page);
    ASSERT_TRUE(e) << page;
    // Only pages 18 to 22 are expected as pictures, matching their originals exactly; every other
    // entry should be its cache_77_3_<page> path.
    const bool far = page <= 9 || page >= 31, near = page >= 18 && page <= 22;
    if (near || (!far && page >= 40)) {
      ASSERT_TRUE(pictureOf(page)) << page;
      EXPECT_EQ(maxChannelDifference(*pictureOf(page), *originals[page]), 0) << page;
    } else {
      EXPECT_EQ(std::get<std::string>(*e), (tmp / ("cache_77_3_" + std::to_string(page))).string()) << page;
    }
  }
  const std::string file40 = (tmp / "cache_77_3_40").string(), file19 = (tmp / "cache_77_3_19").string();
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "wb: save cache uiimage to path:" + file40 + " willDisplay:20"));
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "wb: restore cache uiimage from path:" + file19 + " willDisplay:20"));
  // The shown page's own file is read when it is drawn.
  pages->drawCaches()[20] = file19;
  auto shown = shownPage(20);
  EXPECT_TRUE(log.has(TLKLogLevelInfo,
                      "wb: restore cache uiimage from path:" + file19 + " when redraw cache for page:20"));
}

TEST_F(PagesTest, UnreadableCacheFileLeavesThePageBlankAndUnsavableStaysInMemory) {
  // A path to a file that does not exist: the redraw drops the entry and leaves the page blank.
  pages->drawCaches()[1] = (tmp / "cache_77_3_1").string();  // never written
  pages->redrawCacheForPage(1);
  EXPECT_EQ(entry(1), nullptr);

  auto e = boxOnPage(40, kRed);
  place({e});
  pages->drawToCacheForElement(*e);
  // Once tmp is removed, saving page 40 fails with one warning and the picture stays in memory.
  std::filesystem::remove_all(tmp);  // nowhere to write now
  pages->scrollToPage(1, false);
  EXPECT_TRUE(pictureOf(40)) << "a picture that cannot be saved must not be lost";
  EXPECT_EQ(log.countStarting(TLKLogLevelWarning, "wb: save cache uiimage to path:"), 1u);
}

TEST_F(PagesTest, ChangingElementsAreDrawnLiveBetweenSplitCaches) {
  std::vector<ElementPtr> list;
  // Five overlapping boxes with ids 1 to 5, spaced 0.1 apart across page 0.
  for (int i = 0; i < 5; ++i) list.push_back(box(i + 1, ui::Rect::make(0.1 + 0.1 * i, 0.2, 0.3, 0.3), kRed));
  list[2]->status = TLKWhiteboardElementStatusEditing;
  list[2]->setChangingBySelf(true);
  // Element 4 (index 3) is changed by another user, and element 3 (index 2) by the user; neither
  // is drawn into the split caches.
  list[3]->status = TLKWhiteboardElementStatusEditing;
  list[3]->setChangingByOthers(true);
  place(list);
  pages->redrawAll();
  auto reference = shownPage(0);

  // The caches below index 2 and from index 3 up are built, the marker is set, and the result must
  // match the reference pixel for pixel.
  pages->drawCellInChanging(ui::Rect::make(0.3, 0.2, 0.3, 0.3));
  auto& grid = cellOf(0).grid();
  EXPECT_TRUE(grid.isEditing());
  EXPECT_FALSE(grid.needsDisplayRect().isNull());
  EXPECT_EQ(std::get<std::string>(*entry(0)), "redraw");
  auto editing = shownPage(0);
  EXPECT_EQ(maxChannelDifference(*editing, *reference), 0);
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "wb: create cacheBottom to 2 while bottom change from -1"));
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "wb: create cacheTop from 3 while top change from -1"));
  EXPECT_TRUE(grid.cacheBottom && grid.cacheTop);

  log.clear();
  // When the range of changing elements stays the same, the caches are reused and no create log
  // appears.
  shownPage(0);  // same range: the caches are kept
  EXPECT_EQ(log.countStarting(TLKLogLevelInfo, "wb: create cache"), 0u);

  list[2]->status = TLKWhiteboardElementStatusNormal;
  list[2]->setChangingBySelf(false);
  // When element 3 is no longer changing, the bottom cache grows to index 3.
  shownPage(0);
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "wb: create cacheBottom to 3 while bottom change from 2"));

  list[3]->status = TLKWhiteboardElementStatusNormal;
  list[3]->setChangingByOthers(false);
  auto after = shownPage(0);
  // When nothing is changing, editing ends and the bottom index resets to −1.
  EXPECT_FALSE(grid.isEditing());
  EXPECT_EQ(grid.eiBottom, -1);
  EXPECT_FALSE(grid.cacheBottom);
  EXPECT_EQ(maxChannelDifference(*after, *reference), 0);
}

TEST_F(PagesTest, PartialRefreshRequestsOnlyTheAreaOfCellsItMeets) {
  // An offset of half a page leaves the tops of both pages 0 and 1 on screen.
  pages->scrollToOffsetPage(0.5, false);  // pages 0 and 1 visible
  ASSERT_EQ(pages->collectionView().visibleCells().size(), 2u);
  auto scratch = ui::ImageContext::make({kWidth, kHeight}, false, 1);
  // Each visible cell is rendered once before the refresh is requested.
  for (auto& [item, cell] : pages->collectionView().visibleCells()) cell->render(scratch->context());

  // y 1.6 to 1.7 widths is 320 to 340 points, which is rows 20 to 40 on page 1; x 0.1 · 200 = 20
  // and the width 0.2 · 200 = 40.
  pages->drawCellInRect(ui::Rect::make(0.1, 1.6, 0.2, 0.1));  // y 320 … 340: page 1 only
  EXPECT_TRUE(cellOf(0).grid().needsDisplayRect().isNull());
  EXPECT_EQ(cellOf(1).grid().needsDisplayRect(), ui::Rect::make(20, 20, 40, 20));
  EXPECT_EQ(cellOf(1).grid().index, 1);
}

TEST_F(PagesTest, ScrollingClampsAndReportsThePage) {
  struct App : TLKWhiteboardAppDelegate {
    void scrollToPageNumber(TLKWhiteboard&, double page) override { reported.push_back(page); }
    std::vector<double> reported;
  };
  auto app = std::make_shared<App>();
  board->setAppDelegate(app);
  // 99.5 is clamped to the top of the last page, 99 · kHeight, and page 99 is reported.
  pages->scrollToOffsetPage(99.5, false);
  EXPECT_DOUBLE_EQ(pages->collectionView().contentOffset().y, 100 * kHeight - kHeight);
  EXPECT_DOUBLE_EQ(app->reported.back(), 99);
  EXPECT_DOUBLE_EQ(pages->currentPageNumber(), 99);
  // Page 250 clamps to 99 too, and the animated flag reaches the collection view.
  pages->scrollToPage(250, true);
  EXPECT_DOUBLE_EQ(pages->collectionView().contentOffset().y, 99 * kHeight);
  EXPECT_TRUE(pages->collectionView().lastScrollAnimated());
  // A negative offset clamps to page 0.
  pages->scrollToOffsetPage(-3, false);
  EXPECT_DOUBLE_EQ(app->reported.back(), 0);
}

TEST_F(PagesTest, LargeBackgroundsAreStoredSmaller) {
  const struct {
    double w, h, storedW, storedH;
  } cases[] = {
      {2000, 1000, 1280, 640},  // g = max(1280 / 2000, 640 / 1000)
      {2000, 500, 2000, 500},   // short side small enough: g = 1
      {800, 600, 800, 600},     // small: as given
  };
  for (const auto& c : cases) {
    // A blank opaque picture of the size under test.
    auto picture = ui::ImageContext::make({c.w, c.h}, true, 1)->image();
    pages->setBackground(picture, 0);
    EXPECT_EQ(pages->pagedBackground().at(0)->size(), (ui::Size{c.storedW, c.storedH})) << c.w << "x" << c.h;
  }
  pages->scrollToPage(0, false);
  // After scrolling, page 0's cell shows the stored background; setting null clears it.
  EXPECT_TRUE(cellOf(0).imageView().image());
  pages->setBackground(nullptr, 0);
  EXPECT_FALSE(cellOf(0).imageView().image());
}

TEST_F(PagesTest, CellShowsBackgroundBelowTheDrawingLayer) {
  auto background = ui::ImageContext::make({20, 30}, true, 1);
  background->context().fillRect(ui::Rect::make(0, 0, 20, 30), ui::Color::fromARGB(kGreen));
  pages->setBackground(background->image(), 0);
  auto e = boxOnPage(0, kRed);
  place({e});
  pages->drawToCacheForElement(*e);
  auto shown = shownPage(0);
  // The 20 × 30 picture has the page's 2 : 3 shape, so aspect-fit covers the whole 200 × 300 page.
  EXPECT_EQ(shown->pixelAt(100, 150), kGreen);  // aspect-fit fills the page
  EXPECT_EQ(shown->pixelAt(20, 100), kRed);     // the cache above it
}

// A PDF of `pages` pages of the given size, each filled with a colour.
void writePDF(const std::filesystem::path& path, int count, ui::Size size, uint32_t color) {
  auto pdf = ui::PDFContext::make(path, size);
  for (int i = 0; i < count; ++i) {
    pdf->beginPage(size);
    // Only the top half is filled, so a test can tell document pixels from the white below.
    pdf->context().fillRect(ui::Rect::make(0, 0, size.width, size.height / 2), ui::Color::fromARGB(color));
    pdf->endPage();
  }
  ASSERT_TRUE(pdf->close());
}

TEST_F(PagesTest, ImportedDocumentSetsPagesAndRatioAndIsDrawnUnderTheElements) {
  writePDF(tmp / "doc.pdf", 3, {100, 200}, kBlue);
  // Three 100 × 200 pages make the board three pages long at ratio 200 / 100 = 2.
  ASSERT_TRUE(pages->setPDFPath(tmp / "doc.pdf"));
  EXPECT_EQ(pages->numPages(), 3);
  EXPECT_DOUBLE_EQ(board->pageHeightRatio(), 2);
  EXPECT_EQ(pages->collectionView().numberOfItems(), 3);
  auto shown = shownPage(1);
  ASSERT_TRUE(cellOf(1).hasPDFView());
  // At width 200 the page is 400 tall; its filled top half covers rows 0 to 200.
  EXPECT_EQ(shown->pixelAt(100, 100), kBlue);        // top half of the page, scaled 2×
  EXPECT_EQ(shown->pixelAt(100, 300), 0xFFFFFFFFu);  // white below
}

TEST_F(PagesTest, DocumentsThatDoNotOpenChangeNothing) {
  writePDF(tmp / "good.pdf", 2, {100, 200}, kBlue);
  auto good = *TLKReadPictureCache(tmp / "good.pdf");
  // Writes the bytes through TLKWriteFileAtomically and returns the path, so files can be listed
  // inline.
  auto write = [&](const char* name, std::span<const uint8_t> bytes) {
    TLKWriteFileAtomically(tmp / name, bytes);
    return tmp / name;
  };
  const std::string garbage = "%PDF-1.4\nthis is not a document";
  // Missing, empty, a valid header with no body, cut to a third, and a directory: each must fail
  // to open.
  const std::filesystem::path bad[] = {
      tmp / "missing.pdf",
      write("empty.pdf", {}),
      write("garbage.pdf", {reinterpret_cast<const uint8_t*>(garbage.data()), garbage.size()}),
      write("cut.pdf", std::span(good).first(good.size() / 3)),
      tmp,  // a directory
  };
  for (const auto& path : bad) {
    EXPECT_FALSE(pages->setPDFPath(path)) << path;
    EXPECT_FALSE(pages->PDFDocument()) << path;
    // A failed open keeps the 100 pages and the 1.5 ratio, and logs one warning per path.
    EXPECT_EQ(pages->numPages(), 100) << path;
    EXPECT_DOUBLE_EQ(board->pageHeightRatio(), 1.5) << path;
  }
  EXPECT_EQ(log.countStarting(TLKLogLevelWarning, "wb: can not open pdf:"), std::size(bad));
}

}  // namespace
}  // namespace tlk::test
