// A late joiner takes over a board of 10,000 elements: the request, the owner's encoding and gzip,
// the transfer through the simulated network (40 ms each way), and the joiner's decoding and
// replacing its board. Wall time per sync; the goal is under 200 ms. "virtual_ms" is how long the
// sync takes in the call's own time.
#include <benchmark/benchmark.h>

#include "Data/ElementSamples.h"
#include "Data/TLKWhiteboard.h"
#include "Data/WhiteboardSimCall.h"

namespace {

using tlk::test::WhiteboardSimCall;

constexpr int kElements = 10'000;

std::vector<std::shared_ptr<tlk::TLKWhiteboardElement>> board() {
  std::vector<std::shared_ptr<tlk::TLKWhiteboardElement>> all;
  for (int i = 0; i < kElements; ++i) {
    auto e = tlk::test::makeElement(tlk::TLKWhiteboardElementTypeDoodle, tlk::test::zigzag(4 + i % 12));
    e->eid = i;
    e->uid = 1 + i % 4;
    e->timestamp += i;
    e->rect = tlk::ui::Rect::make((i % 100) * 0.01, (i / 100) * 0.01, 0.01, 0.01);
    all.push_back(std::move(e));
  }
  return all;
}

void BM_LateJoinerSync10000Elements(benchmark::State& state) {
  const auto elements = board();
  double virtualMs = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    WhiteboardSimCall call(1, {1, 2});
    auto& owner = call.join(1);
    owner.board->setElements(elements);
    auto& late = call.join(2);
    for (int64_t uid : {1, 2}) call.world().setLink(uid, tlk::sim::LinkConditions{.delayMs = 40});
    auto& rt = call.world().runtime();
    const int64_t start = rt.clock().monotonicMs();
    state.ResumeTiming();

    late.board->syncFromUid(1);
    while (!late.board->syncOk() && rt.clock().monotonicMs() - start < 5000) rt.advance(5);

    state.PauseTiming();
    if (late.board->elements().size() != elements.size()) state.SkipWithError("board not taken over");
    virtualMs += static_cast<double>(rt.clock().monotonicMs() - start);
    bytes = late.board->syncBoardData().size();
    state.ResumeTiming();
  }
  state.counters["virtual_ms"] = benchmark::Counter(virtualMs, benchmark::Counter::kAvgIterations);
  state.counters["board_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_LateJoinerSync10000Elements)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
