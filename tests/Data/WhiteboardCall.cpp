/*
 * Simulates a call with seeded editors and watchers and reports how each editor's board differs
 * from the first watcher's. Editors get uids from 1 and watchers from 1001. Each editor applies
 * its random commands to its own board and sends them through its engine, while the relay's
 * observer records every data-channel packet in relay order. After the run those packets are
 * replayed into a fresh reference board, and snapshots, visible sets, stacking order and stack
 * bytes are compared. Each editor's random stream is fixed by the seed.
 */
#include "Data/WhiteboardCall.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

#include "Data/TLKDataEngine.h"
#include "Data/TLKWhiteboard.h"
#include "Data/TLKWhiteboardCommand.h"
#include "Data/TLKWhiteboardCommandBuilder.h"
#include "Data/WhiteboardSimCall.h"
#include "Data/WhiteboardSnapshot.h"
#include "Runtime/Dict.h"
#include "Runtime/Random.h"

namespace tlk::test {

namespace {

using CommandPtr = std::shared_ptr<TLKWhiteboardCommand>;
using Piece = TLKWhiteboardCommandBuilder::Piece;

using Member = WhiteboardSimCall::Member;

// Plays one editor's seeded stream. Each action is a short run of commands a few tens of
// milliseconds apart; the editor applies each command to its own board, then sends it.
class RandomEditor {
 public:
  RandomEditor(Member& m, SimRuntime& rt, uint64_t seed, const WhiteboardCallOptions& options)
      : m_(m), rt_(rt), random_(seed), undoRedo_(options.undoRedo), others_(options.editOthersElements) {}

  // Schedules `actions` actions from `startMs` on; returns when the last one ends.
  void schedule(int actions, double startSeconds) {
    // Actions start at startSeconds and come 0.15 to 0.55 s apart; an action's longest follow-up,
    // an edit's end at 0.1 s, ends before the next action can start, so one editor's runs do not
    // overlap.
    double t = startSeconds;
    for (int i = 0; i < actions; ++i) {
      rt_.mainQueue().after(t, [this] { act(); });
      t += 0.15 + random_.uniform() * 0.4;
    }
  }

 private:
  TLKWhiteboardCommandBuilder builder() {
    // Timestamps rise by at least 1 per command even when the simulated wall clock has not moved:
    // last 5000 and clock 5000 give 5001, so no two commands of one editor share a timestamp.
    lastTs_ = std::max(lastTs_ + 1, rt_.clock().wallMs());
    return {lastTs_, 1, m_.uid};
  }
  // The editor's own command: applied here first, exactly as every other member will apply it.
  void apply(const CommandPtr& c) {
    m_.engine->sendCommand(*m_.board, *c);
    m_.board->receiveCommand(c);
  }
  void later(double seconds, std::function<void()> step) { rt_.mainQueue().after(seconds, std::move(step)); }

  std::vector<TLKWhiteboardVersionRef> pickVisible(size_t most) {
    // Collects versions with Normal status, limited to this editor's own unless editOthersElements
    // is set.
    std::vector<TLKWhiteboardVersionRef> all;
    for (const auto& e : m_.board->elements()) {
      if (e->status != TLKWhiteboardElementStatusNormal || (!others_ && e->uid != m_.uid)) continue;
      all.push_back({e->eid, e->uid, e->timestamp});
    }
    // A selection names each version once.
    std::vector<TLKWhiteboardVersionRef> out;
    // n runs from 1 to `most`, capped by what is available; each step swaps a random remaining
    // entry into place i, so no version is picked twice. With nothing available n is 0 and the
    // result is empty.
    const size_t n = std::min<size_t>(all.size(), 1 + random_.below(most));
    for (size_t i = 0; i < n; ++i) {
      const size_t k = i + random_.below(all.size() - i);
      std::swap(all[i], all[k]);
      out.push_back(all[i]);
    }
    return out;
  }
  // y spans twice the range of x.
  ui::Point point() { return {random_.uniform(), random_.uniform() * 2}; }

  void act() {
    // Without undo and redo the pick stays below 84, so only the other actions come up; with them,
    // 84 to 92 undoes and 93 to 99 redoes. Out of 100, a stroke gets 25 picks, an edit 8 and an
    // erase 7.
    const uint64_t pick = random_.below(undoRedo_ ? 100 : 84);
    if (pick < 25) return drawStroke();
    if (pick < 33) return edit();
    if (pick < 40) return eidsCommand([&](auto refs) { return builder().erase(refs); });
    if (pick < 46) return eidsCommand([&](auto refs) { return builder().lock(refs, random_.oneIn(2)); });
    if (pick < 52) return eidsCommand([&](auto refs) { return builder().restack(refs, random_.oneIn(2)); });
    if (pick < 56) {
      return eidsCommand(
          [&](auto refs) { return builder().rotate(refs, ui::AffineTransform::rotation(0.3)); });
    }
    if (pick < 62) {
      // A combine takes a new eid for the group; a paste reserves one eid per picked version,
      // starting at `first`.
      return eidsCommand(
          [&](auto refs) { return builder().combine(nextEid_++, ui::Rect::make(0, 0, 1, 1), refs); });
    }
    if (pick < 66) return eidsCommand([&](auto refs) { return builder().decombine(0, {}, refs); });
    if (pick < 70) {
      return eidsCommand([&](auto refs) {
        const int32_t first = nextEid_;
        nextEid_ += static_cast<int32_t>(refs.size());
        return builder().paste(first, ui::Rect::make(0, 0, 1, 1), refs, 0.02);
      });
    }
    if (pick < 74)
      return apply(builder().picture(nextEid_++, ui::Rect::make(0.1, 0.1, 0.2, 0.2), {1, 2, 3, 4}));
    if (pick < 78) return writeText();
    if (pick < 81) {
      const ui::Point p[] = {point(), point()};
      return apply(builder().laserPiece(1, p, std::nullopt, random_.oneIn(2)));
    }
    if (pick < 84) return apply(builder().scrollTo({0, random_.uniform()}, false));
    // Undo and redo go through the board, which sends its own Undo or Redo command, not through
    // apply; their result is ignored.
    if (pick < 93) return (void)m_.board->undo();
    m_.board->redo();
  }

  void eidsCommand(const std::function<CommandPtr(std::vector<TLKWhiteboardVersionRef>)>& make) {
    auto refs = pickVisible(3);
    // With nothing to pick, the action becomes a stroke, so every action sends something.
    if (refs.empty()) return drawStroke();
    apply(make(std::move(refs)));
  }

  void drawStroke() {
    const int32_t eid = nextEid_++;
    const int32_t type =
        random_.oneIn(3) ? TLKWhiteboardElementTypeRectangle : TLKWhiteboardElementTypeDoodle;
    // One to four more pieces follow 20 ms apart, each carrying the first piece's timestamp so
    // they extend the same element; one stroke in ten ends with a cancel piece, and the rectangle
    // grows from the start point.
    const int pieces = 1 + static_cast<int>(random_.below(4));
    const bool cancel = random_.oneIn(10);
    const ui::Point start = point();
    auto first = builder().strokePiece(type, eid, 0xFF0000FF, 3, ui::Rect::make(start.x, start.y, 0.01, 0.01),
                                       std::vector<ui::Point>{start}, Piece::First);
    apply(first);
    const int64_t ts = first->timestamp();
    for (int i = 1; i <= pieces; ++i) {
      const ui::Point p = start + ui::Point{0.01 * i, 0.005 * i};
      const bool last = i == pieces;
      later(0.02 * i, [this, type, eid, p, start, last, cancel, ts] {
        const ui::Rect r = ui::Rect::make(start.x, start.y, p.x - start.x, p.y - start.y);
        const Piece piece = !last ? Piece::Middle : (cancel ? Piece::Cancel : Piece::Last);
        apply(builder().strokePiece(type, eid, 0xFF0000FF, 3, r, std::vector<ui::Point>{p}, piece, ts));
      });
    }
  }

  // Writes a text in two pieces: "ab" now and, 30 ms later, the last piece with "cd" and the first
  // piece's timestamp.
  void writeText() {
    const int32_t eid = nextEid_++;
    auto first = builder().textPiece(eid, 0xFF000000, 20, ui::Rect::make(0.2, 0.2, 0.1, 0.02), "ab", false,
                                     Piece::First);
    apply(first);
    const int64_t ts = first->timestamp();
    later(0.03, [this, eid, ts] {
      apply(builder().textPiece(eid, 0xFF000000, 20, ui::Rect::make(0.2, 0.2, 0.2, 0.02), "cd", true,
                                Piece::Last, ts));
    });
  }

  void edit() {
    auto refs = pickVisible(2);
    if (refs.empty()) return drawStroke();
    // The moves at 30 and 60 ms shift each picked version by 0.01 and 0.02 times i and, like the
    // end at 100 ms, name the editBegan by its timestamp; one edit in eight is cancelled.
    auto began = builder().editBegan(refs);
    apply(began);
    const int64_t pts = began->timestamp();
    const bool cancel = random_.oneIn(8);
    for (int i = 1; i <= 2; ++i) {
      later(0.03 * i, [this, refs, pts, i] {
        std::vector<TLKWhiteboardMovedEntry> moved;
        for (const auto& r : refs)
          moved.push_back({r.euid, r.eid, ui::Point{0.01 * i, 0.02 * i}, std::nullopt, false});
        apply(builder().editMove(pts, moved));
      });
    }
    later(0.1, [this, pts, cancel] { apply(builder().editEnd(pts, cancel)); });
  }

  Member& m_;
  SimRuntime& rt_;
  SeededRandom random_;
  const bool undoRedo_;
  const bool others_;
  // Eids are counted per editor from 1 and only grow, including those reserved by combine and
  // paste.
  int32_t nextEid_ = 1;
  int64_t lastTs_ = 0;
};

}  // namespace

WhiteboardCallResult RunWhiteboardCall(const WhiteboardCallOptions& options) {
  std::vector<int64_t> uids;
  // Editors are uids 1 to `editors`, and watchers start at 1001; the comparison below reads the
  // first watcher, so a run needs at least one.
  for (int i = 0; i < options.editors; ++i) uids.push_back(i + 1);
  for (int i = 0; i < options.watchers; ++i) uids.push_back(1001 + i);
  WhiteboardSimCall call(options.seed, uids);
  sim::SimScenario& world = call.world();
  std::vector<std::pair<int64_t, std::vector<uint8_t>>> order;
  // Records the sender and a copy of the payload of every packet the relay's data channel carries,
  // in relay order; this order is what the reference board replays.
  world.server().relay().dataChannel().setObserver([&](int64_t, const sim::SimPacket& p) {
    order.emplace_back(p.fromUid, std::vector<uint8_t>(p.payload->begin(), p.payload->end()));
  });
  std::vector<Member> members;
  for (int64_t uid : uids) {
    members.push_back(call.join(uid));
    world.setLink(uid, options.link);
  }

  std::vector<std::unique_ptr<RandomEditor>> editors;
  for (int i = 0; i < options.editors; ++i) {
    // Each editor's generator is seeded with seed * 1000 + index, e.g. seed 7 gives 7000 and 7001,
    // so streams differ between editors but repeat for the same seed.
    editors.push_back(
        std::make_unique<RandomEditor>(members[i], world.runtime(), options.seed * 1000 + i, options));
    editors.back()->schedule(options.actionsPerEditor, 0.1 * i);
  }
  // Long enough for every stream to end and every resend to land.
  world.runFor(options.actionsPerEditor * 0.6 + 30);

  WhiteboardCallResult result;
  result.commands = order.size();
  TLKLogger referenceLog;
  // The reference board applies the relayed commands in one fixed order with no network in
  // between; packets that do not parse are skipped, and each command takes its sender from the
  // packet.
  auto reference =
      TLKWhiteboard::create({.runtime = &world.runtime(), .logger = &referenceLog, .viewWidth = 400}, 1);
  for (const auto& [from, bytes] : order) {
    auto c = TLKWhiteboardCommand::initWithData(std::span<const uint8_t>(bytes).subspan(0), referenceLog);
    if (!c) continue;
    c->setUid(from);
    reference->receiveCommand(c);
  }
  // One more second lets anything the replay scheduled on the shared runtime run before the
  // snapshot.
  world.runFor(1);
  result.referenceSnapshot = WhiteboardSnapshot(*reference);
  for (int i = 0; i < options.watchers; ++i) {
    result.watcherSnapshots.push_back(WhiteboardSnapshot(*members[options.editors + i].board));
  }
  TLKWhiteboard& watcher = *members[options.editors].board;
  const auto watcherVisible = WhiteboardVisibleSet(watcher);
  // For each editor, identical compares the full snapshot with the first watcher's and elements
  // compares visible sets. Stacking is checked only when those agree, by the ordered
  // uid/eid/timestamp of active versions, and undoDepth flags any byte difference in either stack.
  for (int i = 0; i < options.editors; ++i) {
    TLKWhiteboard& b = *members[i].board;
    WhiteboardCallResult::EditorDifference d;
    d.identical = WhiteboardSnapshot(b) == result.watcherSnapshots[0];
    d.elements = WhiteboardVisibleSet(b) != watcherVisible;
    if (!d.elements) {
      std::vector<std::string> mine, theirs;
      for (const auto& e : b.elements()) {
        if (e->isActive())
          mine.push_back(std::to_string(e->uid) + "/" + std::to_string(e->eid) + "/" +
                         std::to_string(e->timestamp));
      }
      for (const auto& e : watcher.elements()) {
        if (e->isActive())
          theirs.push_back(std::to_string(e->uid) + "/" + std::to_string(e->eid) + "/" +
                           std::to_string(e->timestamp));
      }
      d.stacking = mine != theirs;
    }
    d.undoDepth = WhiteboardStackBytes(b.commands(), b.logger()) !=
                      WhiteboardStackBytes(watcher.commands(), watcher.logger()) ||
                  WhiteboardStackBytes(b.redoCommands(), b.logger()) !=
                      WhiteboardStackBytes(watcher.redoCommands(), watcher.logger());
    result.editors.push_back(d);
  }
  return result;
}

}  // namespace tlk::test
