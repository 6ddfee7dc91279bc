// Where a member that applies its own command first ends differently from the call-wide order:
// short command lists shrunk from convergence runs. Two members, A and B, act at once on an element
// of C; the relay puts B's command first. A's board applies A's command, then B's; a watcher applies
// B's, then A's. Their boards differ, as the processing rules imply.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "Data/TLKWhiteboard.h"
#include "Data/TLKWhiteboardCommand.h"
#include "Data/TLKWhiteboardCommandBuilder.h"
#include "Runtime/SimRuntime.h"
#include "Transport/TLKLog.h"

namespace tlk::test {
namespace {

using Commands = std::vector<std::shared_ptr<TLKWhiteboardCommand>>;
using Piece = TLKWhiteboardCommandBuilder::Piece;
constexpr int64_t kA = 1, kB = 2, kC = 3;
constexpr int64_t kT0 = 1767225600000;

TLKWhiteboardCommandBuilder at(int64_t uid, int64_t dt) {
  return {kT0 + dt, 1, uid};
}

// C's two strokes (eids 1 and 2) and C's group of both (eid 9).
Commands setup(bool withGroup) {
  Commands out;
  for (int32_t eid : {1, 2}) {
    const ui::Point p[] = {{0.1 * eid, 0.1}};
    out.push_back(
        at(kC, eid).strokePiece(1, eid, 1, 1, ui::Rect::make(0.1 * eid, 0.1, 0, 0), p, Piece::First));
    out.push_back(at(kC, 10 + eid).strokePiece(1, eid, 1, 1, {}, {}, Piece::Last, kT0 + eid));
  }
  if (withGroup) out.push_back(at(kC, 20).combine(9, {}, {{1, kC, kT0 + 1}, {2, kC, kT0 + 2}}));
  return out;
}

// Active versions as "uid/eid:members", sorted.
std::vector<std::string> visible(TLKWhiteboard& board) {
  std::vector<std::string> out;
  for (const auto& e : board.elements()) {
    if (!e->isActive()) continue;
    out.push_back(std::to_string(e->uid) + "/" + std::to_string(e->eid) + ":" +
                  std::to_string(e->subElements ? e->subElements->size() : 0));
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(LocalFirstTest, ConcurrentEditsOfOneElementEndDifferentlyOnTheSender) {
  struct Case {
    const char* name;
    bool group;
    std::function<Commands()> a, b;
    std::vector<std::string> onA, onWatcher;
  };
  const Case cases[] = {
      {"both group the same stroke: each sender's group holds it",
       false,
       [] {
         return Commands{at(kA, 100).combine(10, {}, {{1, kC, kT0 + 1}})};
       },
       [] {
         return Commands{at(kB, 101).combine(20, {}, {{1, kC, kT0 + 1}})};
       },
       {"1/10:1", "2/20:0", "3/2:0"},
       {"1/10:0", "2/20:1", "3/2:0"}},
      {"a restack overtakes a finished move: the mover keeps both versions",
       false,
       [] {
         auto began = at(kA, 100).editBegan({{1, kC, kT0 + 1}});
         return Commands{began, at(kA, 102).editEnd(kT0 + 100, false)};
       },
       [] {
         return Commands{at(kB, 101).restack({{1, kC, kT0 + 1}}, true)};
       },
       {"3/1:0", "3/1:0", "3/2:0"},
       {"3/1:0", "3/2:0"}},
      {"a split and a regroup of one group: only one of them finds it",
       true,
       [] {
         return Commands{at(kA, 100).combine(30, {}, {{9, kC, kT0 + 20}})};
       },
       [] {
         return Commands{at(kB, 101).decombine(9, {}, {{9, kC, kT0 + 20}})};
       },
       {"1/30:1"},
       {"1/30:0", "3/1:0", "3/2:0"}},
  };
  for (const auto& c : cases) {
    SimRuntime rt{SimRuntime::Options{}};
    TLKLogger logger;
    auto onA = TLKWhiteboard::create({.runtime = &rt, .logger = &logger}, 1);
    auto watcher = TLKWhiteboard::create({.runtime = &rt, .logger = &logger}, 1);
    for (auto& board : {onA, watcher}) {
      for (auto& cmd : setup(c.group)) board->receiveCommand(cmd);
    }
    for (auto& cmd : c.a()) onA->receiveCommand(cmd);
    for (auto& cmd : c.b()) onA->receiveCommand(cmd);
    for (auto& cmd : c.b()) watcher->receiveCommand(cmd);
    for (auto& cmd : c.a()) watcher->receiveCommand(cmd);
    EXPECT_EQ(visible(*onA), c.onA) << c.name;
    EXPECT_EQ(visible(*watcher), c.onWatcher) << c.name;
  }
}

}  // namespace
}  // namespace tlk::test
