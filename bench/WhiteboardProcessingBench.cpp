// Command processing on a busy board: remote commands applied per second on a board of 10,000
// elements (a mix of streamed strokes, edits, erases, restacks, locks and rotations, as they arrive
// from peers), with and without reading them from their wire form; and undo/redo per second on a
// 100-deep stack.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "Data/TLKWhiteboard.h"
#include "Data/TLKWhiteboardCommand.h"
#include "Data/TLKWhiteboardCommandBuilder.h"
#include "Runtime/SimRuntime.h"
#include "Transport/TLKLog.h"

namespace {

using tlk::TLKWhiteboard;
using tlk::TLKWhiteboardCommand;
using tlk::TLKWhiteboardCommandBuilder;
using tlk::TLKWhiteboardVersionRef;
using Piece = TLKWhiteboardCommandBuilder::Piece;
using Commands = std::vector<std::shared_ptr<TLKWhiteboardCommand>>;

constexpr int kElements = 10'000;
constexpr int kRounds = 500;  // 19 commands each
constexpr int64_t kT0 = 1767225600000;
constexpr int64_t kPeers = 8;

struct Board {
  tlk::SimRuntime rt{tlk::SimRuntime::Options{}};
  tlk::TLKLogger logger;
  std::shared_ptr<TLKWhiteboard> board = TLKWhiteboard::create({.runtime = &rt, .logger = &logger}, 1);
  std::vector<TLKWhiteboardVersionRef> refs;

  Board() {
    std::vector<std::shared_ptr<tlk::TLKWhiteboardElement>> all;
    for (int i = 0; i < kElements; ++i) {
      auto e = std::make_shared<tlk::TLKWhiteboardElement>();
      e->type = tlk::TLKWhiteboardElementTypeDoodle;
      e->status = tlk::TLKWhiteboardElementStatusNormal;
      e->wbid = 1;
      e->uid = 1 + i % kPeers;
      e->eid = i;
      e->timestamp = kT0 + i;
      e->rect = tlk::ui::Rect::make((i % 100) * 0.01, (i / 100) * 0.01, 0.01, 0.01);
      e->data = std::make_shared<tlk::TLKWhiteboardElement::Bytes>(16 * 8, 0);
      refs.push_back({e->eid, e->uid, e->timestamp});
      all.push_back(std::move(e));
    }
    board->setElements(std::move(all));
  }
};

// Rounds of peers' traffic touching elements spread over the whole board.
Commands remoteTraffic(const Board& b) {
  Commands out;
  int64_t t = kT0 + 1'000'000;
  std::vector<TLKWhiteboardVersionRef> current = b.refs;  // versions as they become after each edit
  // Elements spread over the whole board.
  const auto spread = [&](int r, uint64_t prime) -> TLKWhiteboardVersionRef& {
    return current[static_cast<uint64_t>(r) * prime % kElements];
  };
  for (int r = 0; r < kRounds; ++r) {
    const int64_t uid = 1 + r % kPeers;
    const auto next = [&](int64_t from) { return TLKWhiteboardCommandBuilder{++t, 1, from}; };
    const tlk::ui::Point pts[] = {{0.1, 0.1}, {0.11, 0.12}, {0.12, 0.13}, {0.13, 0.15}};
    const int32_t eid = 100'000 + r;
    auto first = next(uid).strokePiece(1, eid, 0xFF0000FF, 3, tlk::ui::Rect::make(0.1, 0.1, 0.03, 0.05), pts,
                                       Piece::First);
    out.push_back(first);
    for (int k = 0; k < 8; ++k) {
      out.push_back(next(uid).strokePiece(1, eid, 0xFF0000FF, 3, tlk::ui::Rect::make(0.1, 0.1, 0.03, 0.05),
                                          pts, Piece::Middle));
    }
    out.push_back(next(uid).strokePiece(1, eid, 0xFF0000FF, 3, {}, {}, Piece::Last, first->timestamp()));

    auto& moved = spread(r, 7919);
    auto began = next(uid).editBegan({moved});
    out.push_back(began);
    for (int k = 1; k <= 3; ++k) {
      out.push_back(next(uid).editMove(
          began->timestamp(), {{moved.euid, moved.eid, tlk::ui::Point{0.001 * k, 0}, std::nullopt, false}}));
    }
    out.push_back(next(uid).editEnd(began->timestamp(), false));
    moved.ts = began->timestamp();

    out.push_back(next(uid).erase({spread(r, 104729)}));
    auto& restacked = spread(r, 1299709);
    out.push_back(next(uid).restack({restacked}, r % 2));
    restacked.ts = t;
    out.push_back(next(uid).lock({spread(r, 15485863)}, true));
    auto& rotated = spread(r, 32452843);
    out.push_back(next(uid).rotate({rotated}, tlk::ui::AffineTransform::rotation(0.1)));
    rotated.ts = t;
  }
  return out;
}

void BM_ApplyRemoteCommands(benchmark::State& state) {
  size_t applied = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Board b;
    Commands commands = remoteTraffic(b);
    state.ResumeTiming();
    for (auto& c : commands) b.board->receiveCommand(c);
    applied += commands.size();
    state.PauseTiming();
    benchmark::DoNotOptimize(b.board->elements().size());
    b.board.reset();  // teardown outside the timing
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(applied));
}
BENCHMARK(BM_ApplyRemoteCommands)->Unit(benchmark::kMillisecond)->Iterations(10);

// The data engine's full path on the main queue: wire form read, sender set, command applied.
void BM_ReadAndApplyRemoteCommands(benchmark::State& state) {
  size_t applied = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Board b;
    std::vector<std::pair<int64_t, std::vector<uint8_t>>> wire;  // sender, message
    for (auto& c : remoteTraffic(b)) wire.emplace_back(c->uid(), *c->toData(b.logger));
    state.ResumeTiming();
    for (const auto& [from, bytes] : wire) {
      auto c = TLKWhiteboardCommand::initWithData(bytes, b.logger);
      c->setUid(from);
      b.board->receiveCommand(c);
    }
    applied += wire.size();
    state.PauseTiming();
    b.board.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(applied));
}
BENCHMARK(BM_ReadAndApplyRemoteCommands)->Unit(benchmark::kMillisecond)->Iterations(10);

// A 100-deep stack of peers' edits on the big board, undone to the bottom and redone to the top.
void BM_UndoRedo100Deep(benchmark::State& state) {
  Board b;
  int64_t t = kT0 + 1'000'000;
  for (int i = 0; i < TLKWhiteboard::kDefaultMaxUndoSteps; ++i) {
    auto& ref = b.refs[(i * 7919) % kElements];
    b.board->receiveCommand(TLKWhiteboardCommandBuilder{++t, 1, ref.euid}.restack({ref}, true));
    ref.ts = t;
  }
  size_t steps = 0;
  for (auto _ : state) {
    while (b.board->undo()) ++steps;
    while (b.board->redo()) ++steps;
  }
  state.SetItemsProcessed(static_cast<int64_t>(steps));
}
BENCHMARK(BM_UndoRedo100Deep)->Unit(benchmark::kMillisecond);

}  // namespace
