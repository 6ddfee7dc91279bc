// Page rendering: a visible page of 1,000 strokes redrawn from its cache and without it (goal from the
// cache: under 5 ms), and the export of a 20-page board to a PDF and to JPEG sheets.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "Data/TLKWhiteboard.h"
#include "Data/TLKWhiteboardCell.h"
#include "Data/TLKWhiteboardPages.h"
#include "Platform/UI/ImageContext.h"
#include "Runtime/SimRuntime.h"
#include "Transport/TLKLog.h"

namespace {

using tlk::TLKWhiteboardElement;

constexpr double kWidth = 375, kHeight = 667, kScale = 2;

// This is the same deterministic generator of values in [0, 1) as used for strokes, fed from one
// shared seed so the board is identical on every run.
double unit(uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return (state >> 8) / 16777216.0;
}

// A phone-sized board at scale 2 with `perPage` strokes of 40 points on each of `pageCount` pages.
struct Board {
  // The temporary directory must exist before the board is created with it as tmpPath, and the
  // destructor removes it.
  Board(int pageCount, int perPage) : tmp(std::filesystem::temp_directory_path() / "tlk-wbpages-bench") {
    std::filesystem::create_directories(tmp);
    board = tlk::TLKWhiteboard::create(
        {.runtime = &rt, .logger = &logger, .tmpPath = tmp, .viewWidth = kWidth, .screenScale = kScale});
    pages = tlk::TLKWhiteboardPages::create(board);
    pages->layoutSubviews({kWidth, kHeight});
    // Page n spans y from n × ratio to (n + 1) × ratio in width units. Each stroke starts between
    // 0.1 below its page's top and ratio − 0.2, so a short walk stays on its page.
    const double ratio = board->pageHeightRatio();
    std::vector<std::shared_ptr<TLKWhiteboardElement>> list;
    uint32_t seed = 7;
    for (int page = 0; page < pageCount; ++page) {
      for (int i = 0; i < perPage; ++i) {
        auto e = std::make_shared<TLKWhiteboardElement>();
        e->whiteboard = board;
        e->type = tlk::TLKWhiteboardElementTypeDoodle;
        e->status = tlk::TLKWhiteboardElementStatusNormal;
        e->eid = page * perPage + i;
        e->uid = 1;
        e->color = static_cast<int32_t>(0xFF000000u | (seed & 0xFFFFFF));
        e->size = 4;
        e->data = std::make_shared<TLKWhiteboardElement::Bytes>();
        // x starts in [0.1, 0.9).
        tlk::ui::Point p{0.1 + 0.8 * unit(seed), page * ratio + 0.1 + (ratio - 0.3) * unit(seed)};
        tlk::ui::Rect bounds = tlk::ui::Rect::make(p.x, p.y, 0, 0);
        // Forty points form a random walk with steps of at most ±0.005 per axis. Each point is
        // appended and added to the bounds before the next move, so the final move is never
        // stored.
        for (int k = 0; k < 40; ++k) {
          TLKWhiteboardElement::appendPoint(*e->data, p);
          bounds = bounds.unionWith(tlk::ui::Rect::make(p.x, p.y, 0, 0));
          p = p + tlk::ui::Point{0.01 * (unit(seed) - 0.5), 0.01 * (unit(seed) - 0.5)};
        }
        // Growing the bounds by 0.01 on every side gives single-point or flat walks a non-zero
        // rect.
        e->rect = bounds.insetBy(-0.01, -0.01);
        list.push_back(e);
      }
    }
    board->setElements(list);
    // Every stroke is drawn into its page cache up front, so the from-cache benchmark starts with
    // a filled cache.
    for (const auto& e : list) pages->drawToCacheForElement(*e);
    pages->scrollToPage(0, false);
  }
  ~Board() { std::filesystem::remove_all(tmp); }

  // at(0) throws if no cell is visible, which requires the layout and scrollToPage done in the
  // constructor.
  tlk::ui::View& cell() { return *pages->collectionView().visibleCells().at(0); }

  // rt and logger are declared before board, so they are constructed first and the board's
  // pointers to them are valid. Keep this order.
  tlk::SimRuntime rt{tlk::SimRuntime::Options{}};
  tlk::TLKLogger logger;
  std::filesystem::path tmp;
  std::shared_ptr<tlk::TLKWhiteboard> board;
  std::shared_ptr<tlk::TLKWhiteboardPages> pages;
};

void BM_RedrawVisiblePageFromCache(benchmark::State& state) {
  Board b(1, 1000);
  // The target is created once at the cell's size and scale, so only render is timed.
  auto target = tlk::ui::ImageContext::make(b.cell().frame().size, true, kScale);
  for (auto _ : state) {
    b.cell().render(target->context());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_RedrawVisiblePageFromCache)->Unit(benchmark::kMillisecond);

void BM_RedrawVisiblePageWithoutCache(benchmark::State& state) {
  Board b(1, 1000);
  auto target = tlk::ui::ImageContext::make(b.cell().frame().size, true, kScale);
  for (auto _ : state) {
    // Writing kTLKPageCacheRedraw into page 0's cache entry before every render is what separates
    // this benchmark from the from-cache one.
    b.pages->drawCaches()[0] = std::string(tlk::kTLKPageCacheRedraw);
    b.cell().render(target->context());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_RedrawVisiblePageWithoutCache)->Unit(benchmark::kMillisecond);

void exportBoard(benchmark::State& state, int32_t type) {
  // The board has 20 pages × 50 strokes = 1,000 elements.
  Board b(20, 50);
  for (auto _ : state) {
    int32_t result = 0;
    b.pages->buildBoardToFileWithType(
        type, "bench", b.tmp, 0, tlk::ui::Color::white(),
        [&](int32_t code, const std::string&, const std::vector<std::string>&) { result = code; });
    // The result callback may run from queued work, so the code is checked only after the queue
    // drains.
    b.rt.runUntilIdle();  // virtual time: the pause between sheets costs nothing
    // Any code other than kBuildCodeFinished marks the run as failed.
    if (result != tlk::TLKWhiteboardPages::kBuildCodeFinished) state.SkipWithError("export failed");
  }
}
void BM_ExportTwentyPagesToPDF(benchmark::State& state) {
  exportBoard(state, tlk::TLKWhiteboardPages::kBuildTypePDF);
}
void BM_ExportTwentyPagesToJPEGSheets(benchmark::State& state) {
  exportBoard(state, tlk::TLKWhiteboardPages::kBuildTypeImage);
}
BENCHMARK(BM_ExportTwentyPagesToPDF)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportTwentyPagesToJPEGSheets)->Unit(benchmark::kMillisecond);

}  // namespace
