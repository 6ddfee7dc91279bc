// A busy board: 10,000 elements (strokes of 200 points, shapes, texts) written to and read from the
// binary element form, and drawn into one 1920×1080 page.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "Data/TLKWhiteboardElement.h"
#include "Data/TestBoard.h"
#include "Platform/UI/ImageContext.h"
#include "Runtime/SimRuntime.h"
#include "Transport/TLKLog.h"

namespace {

using tlk::TLKWhiteboardElement;
using Elements = std::vector<std::shared_ptr<TLKWhiteboardElement>>;

constexpr int kElements = 10'000;
constexpr int kStrokePoints = 200;
constexpr double kPageWidth = 1920, kPageHeight = 1080;

// Deterministic pseudo-random numbers in [0, 1).
double unit(uint32_t& state) {
  // Each call advances the 32-bit state, and the top 24 bits divided by 2^24 give a value in [0,
  // 1): at most 16777215 / 16777216, never 1. The same starting seed therefore always yields the
  // same board.
  state = state * 1664525u + 1013904223u;
  return (state >> 8) / 16777216.0;
}

Elements makeBoard(const std::shared_ptr<tlk::TLKWhiteboardBoard>& board) {
  Elements all;
  uint32_t seed = 12345;
  // Coordinates are in page-width units, so x spans 0 to 1 and y spans 0 to 1080 / 1920 = 0.5625.
  const double maxY = kPageHeight / kPageWidth;
  for (int i = 0; i < kElements; ++i) {
    auto e = std::make_shared<TLKWhiteboardElement>();
    e->whiteboard = board;
    e->status = tlk::TLKWhiteboardElementStatusNormal;
    e->wbid = 1;
    e->eid = i;
    e->uid = 1001;
    e->timestamp = 1767225600000 + i;
    e->color = static_cast<int32_t>(0xFF000000u | (i * 2654435761u & 0xFFFFFF));
    e->size = 2 + i % 6;
    // The 0.9 factor leaves room for each element's extent. A stroke is 200 × 0.0004 = 0.08 wide,
    // so its right end stays at or below 0.9 + 0.08 = 0.98.
    const double x = unit(seed) * 0.9, y = unit(seed) * maxY * 0.9;
    e->data = std::make_shared<TLKWhiteboardElement::Bytes>();
    // i % 20 fixes the mix: kinds 0–11 are strokes (60%), 12–16 are shapes (25%) and 17–19 are
    // texts (15%).
    const int kind = i % 20;
    if (kind < 12) {
      e->type = tlk::TLKWhiteboardElementTypeDoodle;
      for (int k = 0; k < kStrokePoints; ++k) {
        TLKWhiteboardElement::appendPoint(*e->data, {x + k * 0.0004, y + 0.02 * std::sin(k * 0.2)});
      }
      // The rect covers the stroke's 0.08 width and the sine's ±0.02 swing around y.
      e->rect = tlk::ui::Rect::make(x, y - 0.02, kStrokePoints * 0.0004, 0.04);
    } else if (kind < 17) {
      // Rectangle appears twice so that the five shape kinds each map to an entry, since kind − 12
      // runs from 0 to 4.
      const int32_t shapes[] = {tlk::TLKWhiteboardElementTypeLine, tlk::TLKWhiteboardElementTypeRectangle,
                                tlk::TLKWhiteboardElementTypeCircle, tlk::TLKWhiteboardElementTypeEllipse,
                                tlk::TLKWhiteboardElementTypeRectangle};
      e->type = shapes[kind - 12];
      TLKWhiteboardElement::appendPoint(*e->data, {x, y});
      TLKWhiteboardElement::appendPoint(*e->data, {x + 0.05, y + 0.03});
      e->rect = tlk::ui::Rect::make(x, y, 0.05, 0.03);
    } else {
      e->type = tlk::TLKWhiteboardElementTypeText;
      const std::string text = "Note " + std::to_string(i) + ": meet at the whiteboard";
      e->data->assign(text.begin(), text.end());
      // Texts replace the 2 + i % 6 size set above with a fixed 12.
      e->size = 12;
      e->rect = tlk::ui::Rect::make(x, y, 0.1, 0.03);
    }
    all.push_back(std::move(e));
  }
  return all;
}

struct BoardFixture {
  tlk::SimRuntime rt;
  tlk::TLKLogger logger;
  std::shared_ptr<tlk::test::TestBoard> board =
      std::make_shared<tlk::test::TestBoard>(rt, logger, kPageWidth);
  Elements elements = makeBoard(board);
};

void BM_EncodeBoard(benchmark::State& state) {
  BoardFixture f;
  size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    // Every pass encodes all elements again. bytes is reset first so that it holds one pass's
    // total, which SetBytesProcessed then multiplies by the iteration count.
    for (const auto& e : f.elements) bytes += e->toData(f.logger)->size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * kElements);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_EncodeBoard)->Unit(benchmark::kMillisecond);

void BM_DecodeBoard(benchmark::State& state) {
  BoardFixture f;
  std::vector<TLKWhiteboardElement::Bytes> encoded;
  size_t bytes = 0;
  for (const auto& e : f.elements) {
    // Encoding happens once, before the timed loop, so only initWithData is measured.
    encoded.push_back(*e->toData(f.logger));
    bytes += encoded.back().size();
  }
  for (auto _ : state) {
    for (const auto& b : encoded) benchmark::DoNotOptimize(TLKWhiteboardElement::initWithData(b, f.logger));
  }
  state.SetItemsProcessed(state.iterations() * kElements);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_DecodeBoard)->Unit(benchmark::kMillisecond);

void BM_DrawBoard1080p(benchmark::State& state) {
  BoardFixture f;
  const auto page = tlk::ui::Rect::make(0, 0, kPageWidth, kPageHeight);
  for (auto _ : state) {
    // A new bitmap each iteration means every pass draws all 10,000 elements onto an empty page.
    auto bitmap = tlk::ui::ImageContext::make({kPageWidth, kPageHeight}, false, 1);
    for (const auto& e : f.elements) e->renderToCurrentContextInRect(bitmap->context(), page);
    // Passing the finished image to DoNotOptimize keeps the drawing from being optimised away.
    benchmark::DoNotOptimize(bitmap->image());
  }
  state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_DrawBoard1080p)->Unit(benchmark::kMillisecond);

}  // namespace
