// Whole boards across a simulated call: a member that joins late takes over another member's board
// of 10,000 elements, and a member cut off for seconds catches up through the data channel alone.
#include <gtest/gtest.h>

#include "Data/ElementSamples.h"
#include "Data/TLKDataEngine.h"
#include "Data/TLKWhiteboard.h"
#include "Data/TLKWhiteboardCommand.h"
#include "Data/TLKWhiteboardCommandBuilder.h"
#include "Data/WhiteboardSimCall.h"
#include "Runtime/Dict.h"

namespace tlk::test {
namespace {

using Piece = TLKWhiteboardCommandBuilder::Piece;
using Member = WhiteboardSimCall::Member;

// Every member's link in both tests uses these conditions, so about one packet in twenty is lost
// and the rest may arrive out of order; the second test copies them and adds an outage for member
// 4.
const sim::LinkConditions kLossy{.delayMs = 40, .jitterMs = 10, .reorder = true, .lossRate = 0.05};

// Draws a finished stroke on a member's board and sends it, as local drawing does.
class Drawer {
 public:
  Drawer(Member& m, SimRuntime& rt) : m_(m), rt_(rt) {}
  // The stroke's x position is 0.01 × eid, so strokes with different eids sit side by side. The
  // Last piece carries no points and is tied to the First piece by its timestamp.
  void stroke(int32_t eid) {
    const ui::Point pts[] = {{0.01 * eid, 0.2}, {0.01 * eid + 0.05, 0.25}};
    const ui::Rect r = ui::Rect::make(0.01 * eid, 0.2, 0.05, 0.05);
    auto first = builder().strokePiece(1, eid, 0xFF00FF00, 3, r, pts, Piece::First);
    apply(first);
    apply(builder().strokePiece(1, eid, 0xFF00FF00, 3, r, {}, Piece::Last, first->timestamp()));
  }

 private:
  // Timestamps strictly increase for each drawer even when two pieces are built in the same
  // wall-clock millisecond. For example, a wall clock of 5000 twice gives 5000 and then 5001;
  // lastMs_ starts at 0, so the first piece takes the wall clock.
  TLKWhiteboardCommandBuilder builder() {
    lastMs_ = std::max(lastMs_ + 1, rt_.clock().wallMs());
    return {lastMs_, 1, m_.uid};
  }
  // The engine carries the command to the other members, and the drawer's own board applies the
  // same object directly.
  void apply(const std::shared_ptr<TLKWhiteboardCommand>& c) {
    m_.engine->sendCommand(*m_.board, *c);
    m_.board->receiveCommand(c);
  }
  Member& m_;
  SimRuntime& rt_;
  int64_t lastMs_ = 0;
};

// Builds `count` doodles in rows of 100 at steps of 0.01, each with 4 to 11 points. For example,
// element 250 sits at x 0.5, y 0.02 and has 4 + 250 % 8 = 6 points. They are wrapped in the
// Whiteboard/Element layout that loadElements reads.
Dict storeDict(int count) {
  Dict list = Dict::array();
  for (int i = 0; i < count; ++i) {
    auto e = makeElement(TLKWhiteboardElementTypeDoodle, zigzag(4 + i % 8));
    e->rect = ui::Rect::make((i % 100) * 0.01, (i / 100) * 0.01, 0.01, 0.01);
    list.push_back(e->toJson());
  }
  return Dict{{"Whiteboard", {{"Element", list}}}};
}

TEST(WhiteboardLateJoin, ALateMemberTakesOverA10000ElementBoardAndSharesUndoAfterwards) {
  WhiteboardSimCall call(7, {1, 2, 3, 4, 5});
  for (int64_t uid : {1, 2, 3, 4}) {
    call.join(uid);
    call.world().setLink(uid, kLossy);
  }
  SimRuntime& rt = call.world().runtime();
  Member& owner = call.member(1);
  ASSERT_TRUE(owner.board->loadElements(storeDict(10'000), TLKWhiteboard::kLoadModeReplaceAll));
  // Members 2 and 3 both draw with eid 1, yet member 4 ends with 10,002 elements, so strokes of
  // different members are kept apart even when their eids match.
  call.world().runFor(3);
  ASSERT_EQ(call.member(4).board->elements().size(), 10'000u);
  Drawer(call.member(2), rt).stroke(1);
  Drawer(call.member(3), rt).stroke(1);
  call.world().runFor(5);
  ASSERT_EQ(call.member(4).board->elements().size(), 10'002u);

  Member& late = call.join(5);
  call.world().setLink(5, kLossy);
  // The late member asks member 1 for its whole board; syncOk and the equal syncBoardData show the
  // transfer finished despite the lossy link.
  late.board->syncFromUid(1);
  call.world().runFor(12);
  ASSERT_TRUE(late.board->syncOk());
  EXPECT_EQ(late.board->elements().size(), 10'002u);
  EXPECT_EQ(late.board->syncBoardData(), owner.board->syncBoardData());

  // Undo and redo keep working across members: the late member undoes a stroke it never saw drawn,
  // another member redoes it, and every board goes along.
  ASSERT_TRUE(late.board->canUndo());
  // The owner's board before the undo, so the next check can show that the late member's undo
  // reached it.
  const auto drawn = owner.board->syncBoardData();
  ASSERT_TRUE(late.board->undo());
  call.world().runFor(2);
  EXPECT_NE(owner.board->syncBoardData(), drawn);
  ASSERT_TRUE(call.member(4).board->redo());
  call.world().runFor(2);
  // The late member draws after the undo and redo to check that its local edits still spread once
  // it has synced.
  Drawer(late, rt).stroke(2);
  call.world().runFor(3);
  for (int64_t uid : {1, 4})
    EXPECT_EQ(late.board->syncBoardData(), call.member(uid).board->syncBoardData()) << uid;
}

TEST(WhiteboardLateJoin, AMemberCutOffForFiveSecondsEndsEqualToTheOthers) {
  WhiteboardSimCall call(11, {1, 2, 3, 4});
  for (int64_t uid : {1, 2, 3, 4}) call.join(uid);
  SimRuntime& rt = call.world().runtime();
  // Member 4's link is down from 1 s to 6 s after this point, which is 5 seconds.
  const int64_t now = rt.clock().monotonicMs();
  sim::LinkConditions cut = kLossy;
  cut.outages = {{now + 1000, now + 6000}};
  call.world().setLink(4, cut);
  for (int64_t uid : {1, 2, 3}) call.world().setLink(uid, kLossy);
  Drawer one(call.member(1), rt), two(call.member(2), rt);
  // Forty strokes, one every 0.2 s over 8 s. Odd i is drawn by member 1 and even i by member 2,
  // and member 2 also undoes at i = 6, 13, 20, 27 and 34.
  for (int i = 0; i < 40; ++i) {
    rt.mainQueue().after(0.2 * i, [&, i] {
      (i % 2 ? one : two).stroke(i);
      if (i % 7 == 6) call.member(2).board->undo();
    });
  }
  // At 3 s member 4 is in its outage, so it must hold fewer elements than member 3.
  call.world().runFor(3);
  const size_t duringOutage = call.member(4).board->elements().size();
  EXPECT_LT(duringOutage, call.member(3).board->elements().size());
  // The 20 further seconds are enough for member 4 to catch up through the data channel alone.
  call.world().runFor(20);
  EXPECT_EQ(call.member(4).board->syncBoardData(), call.member(3).board->syncBoardData());
  EXPECT_GT(call.member(4).board->elements().size(), duringOutage);
}

}  // namespace
}  // namespace tlk::test
