// The local user's touches and menu operations: what they leave on the local board, what they send,
// and that a second member applying the sent commands ends with the same board.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "Data/TLKWhiteboardElement.h"
#include "Data/WhiteboardFixture.h"
#include "Data/WhiteboardSnapshot.h"
#include "Platform/UI/ImageContext.h"

namespace tlk::test {
namespace {

using Phase = ui::TouchPhase;

// Pairs the local board (kMe) with a peer board (kPeer). The peer receives only what the local
// board sends, read back from its wire form.
class LocalEditTest : public WhiteboardTest {
 protected:
  // Also runs again for each case of a table: a fresh pair of boards.
  void SetUp() override {
    // The base SetUp hands `sent` to the new board as its delegate, so the recorder and the
    // delivery count must be replaced before it runs. Otherwise a new case would record into the
    // previous case's list.
    sent = std::make_shared<SentCommands>(logger);
    delivered = 0;
    WhiteboardTest::SetUp();
    // The peer has the same view width of 200, so it reads the same normalized coordinates. It has
    // no display and no delegate, so it never sends anything.
    peer = TLKWhiteboard::create({.runtime = &rt, .logger = &logger, .viewWidth = 200});
    peer->setUid(kPeer);
  }

  static ui::TouchSet at(ui::Point p) { return {ui::Touch{p, Phase::Began, 0, 1}}; }
  // A finger put down at the first point, moved through the others every 16 ms, lifted at the last.
  void drag(std::vector<ui::Point> path) {
    // With a single point there are no moves: began followed by ended is a tap. Each move advances
    // the simulated clock by 16 ms, which the piece spacing in StrokePiecesAreSpacedAndClosed
    // depends on.
    board->touchesBegan(at(path.front()));
    for (size_t i = 1; i < path.size(); ++i) {
      rt.advance(16);
      board->touchesMoved(at(path[i]));
    }
    board->touchesEnded(at(path.back()));
  }
  // Everything sent so far, delivered once to the peer.
  void deliver() {
    // `delivered` remembers how far earlier calls got, so repeated calls never hand the peer the
    // same command twice. The sender is set to kMe, as the transport would set it.
    for (; delivered < sent->broadcast.size(); ++delivered)
      peer->receiveCommand(arriving(*sent->broadcast[delivered], kMe));
  }
  void expectSameBoards() {
    deliver();
    EXPECT_EQ(WhiteboardVisibleSet(*board), WhiteboardVisibleSet(*peer));
  }
  // Erased versions stay in elements() (see the list in the eraser test), so only active ones are
  // counted.
  size_t active() const {
    size_t n = 0;
    for (const auto& e : board->elements()) n += e->isActive();
    return n;
  }
  // A horizontal drag from x 20 to x 140 at height y, over four points and three 16 ms moves.
  void drawStrokeAcross(double y) { drag({{20, y}, {60, y}, {100, y}, {140, y}}); }

  std::shared_ptr<TLKWhiteboard> peer;
  size_t delivered = 0;
};

TEST_F(LocalEditTest, TouchSequencesBuildTheSameElementsOnBothMembers) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    int32_t type;
    std::function<void()> touches;
    size_t elements;
    size_t commands;
  };
  // Each case gives the tool, the touches, and the active elements and broadcasts it must leave.
  // For example, a cancelled stroke leaves no element but still sends two commands, so the peer
  // drops it too.
  const Case cases[] = {
      {"doodle drag", TLKWhiteboardElementTypeDoodle, [this]() { drawStrokeAcross(50); }, 1, 2},
      {"doodle tap is one dot", TLKWhiteboardElementTypeDoodle,
       [this]() {
         drag({{30, 30}});
       },
       1, 2},
      {"rectangle tap leaves nothing", TLKWhiteboardElementTypeRectangle,
       [this]() {
         drag({{30, 30}});
       },
       0, 0},
      {"rectangle drag", TLKWhiteboardElementTypeRectangle,
       [this]() {
         drag({{30, 30}, {80, 90}, {120, 100}});
       },
       1, 2},
      {"circle drag", TLKWhiteboardElementTypeCircle,
       [this]() {
         drag({{30, 30}, {80, 90}});
       },
       1, 2},
      {"cancelled stroke is dropped everywhere", TLKWhiteboardElementTypeDoodle,
       [this]() {
         board->touchesBegan(at({10, 10}));
         rt.advance(16);
         board->touchesMoved(at({40, 40}));
         // A cancel with an empty touch set still ends the stroke in progress.
         board->touchesCancelled({});
       },
       0, 2},
      {"NaN and huge points are ignored", TLKWhiteboardElementTypeDoodle,
       [this, nan]() {
         // The NaN tap is ignored. The huge and NaN moves are skipped while the valid start and
         // end still make one stroke, and the second ended does nothing.
         board->touchesBegan(at({nan, 10}));
         board->touchesEnded(at({nan, 10}));
         board->touchesBegan(at({10, 10}));
         board->touchesMoved(at({1e300, 10}));
         board->touchesMoved(at({10, nan}));
         board->touchesEnded(at({10, 10}));
         board->touchesEnded(at({10, 10}));
       },
       1, 2},
      {"a sequence that never ends is cancelled by the next", TLKWhiteboardElementTypeDoodle,
       [this]() {
         // This sequence is never ended. The next drag cancels it (two commands) and then draws
         // its own stroke (two more), which gives 4 commands and 1 element.
         board->touchesBegan(at({10, 10}));
         rt.advance(16);
         board->touchesMoved(at({40, 40}));
         drawStrokeAcross(80);
       },
       1, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh pair of boards and a fresh recorder.
    SetUp();
    board->setCurrentElementType(c.type);
    c.touches();
    EXPECT_EQ(active(), c.elements);
    EXPECT_EQ(sent->broadcast.size(), c.commands);
    EXPECT_FALSE(board->isTouching());
    expectSameBoards();
    // Once the touches are over, no version may be left in any status other than Normal.
    for (const auto& e : board->elements()) EXPECT_EQ(e->status, TLKWhiteboardElementStatusNormal);
  }
}

TEST_F(LocalEditTest, StrokePiecesAreSpacedAndClosed) {
  std::vector<ui::Point> path;
  // 63 points, 2 apart, give 62 moves of 16 ms each, which is 992 ms. That fits the one-second
  // bound on the number of pieces below.
  for (int i = 0; i <= 62; ++i) path.push_back({10.0 + i * 2, 50});
  drag(path);
  ASSERT_GE(sent->broadcast.size(), 3u);
  const auto& first = *sent->broadcast.front();
  EXPECT_EQ(first.undoable(), 2);
  ASSERT_TRUE(first.data);
  EXPECT_EQ(first.data->size(), 16u);  // the touch start and the first move
  const auto& last = *sent->broadcast.back();
  EXPECT_EQ(last.eoe(), 1);
  EXPECT_EQ(last.pairedTimestamp(), first.timestamp());
  // One second of moves every 16 ms sends at most one piece per 50 ms after the first.
  EXPECT_LE(sent->broadcast.size(), 2 + 1000 / 50u);
  size_t points = 0;
  // Each point takes 8 bytes of piece data. The sum shows that every touch point is sent exactly
  // once across the pieces.
  for (const auto& c : sent->broadcast) points += c->data ? c->data->size() / 8 : 0;
  EXPECT_EQ(points, path.size());
  expectSameBoards();
}

TEST_F(LocalEditTest, ModeChangeDuringTouchWaitsForTheEnd) {
  // While a touch is in progress, a requested mode is only recorded as pending. It becomes current
  // when the touch ends.
  board->touchesBegan(at({10, 10}));
  board->setCurrentMode(TLKWhiteboard::kModeErase);
  EXPECT_EQ(board->currentMode(), TLKWhiteboard::kModeDraw);
  EXPECT_EQ(board->pendingMode(), TLKWhiteboard::kModeErase);
  board->touchesEnded(at({10, 10}));
  EXPECT_EQ(board->currentMode(), TLKWhiteboard::kModeErase);
}

TEST_F(LocalEditTest, EraserRemovesOnlyTheHitUnlockedElement) {
  drawStrokeAcross(30);
  drawStrokeAcross(150);
  drawStrokeAcross(100);
  // The tap at y 100 selects the third stroke (eid 2), which is then locked.
  board->setCurrentMode(TLKWhiteboard::kModeEdit);
  board->touchesBegan(at({60, 100}));
  board->touchesEnded(at({60, 100}));
  board->lockSelectedElements();
  board->setCurrentMode(TLKWhiteboard::kModeErase);
  const size_t before = sent->broadcast.size();
  // The eraser path crosses the first stroke and passes over the locked one. Only one erase is
  // sent, and the list shows eid 0 kept with a status different from the other two.
  board->touchesBegan(at({60, 15}));   // 15 points above a 1-point stroke: inside its 35-point finger band
  board->touchesMoved(at({60, 100}));  // the locked one
  board->touchesEnded(at({60, 100}));
  ASSERT_EQ(sent->broadcast.size(), before + 1);
  EXPECT_EQ(sent->broadcast.back()->command(), TLKWhiteboardCommandTypeErase);
  EXPECT_EQ(list(), "0:4 1:1 2:1");
  expectSameBoards();
}

TEST_F(LocalEditTest, EditModeSelectsTheTopHitAndMovesIt) {
  drawStrokeAcross(50);
  // The strokes at y 50 and 52 overlap, so the press at 51 hits both. The one on top, drawn later
  // (eid 1), is the one selected.
  drawStrokeAcross(52);
  board->setCurrentMode(TLKWhiteboard::kModeEdit);
  // Dragging by 20 points on a 200-point view moves the selection by 20 / 200 = 0.1 in both x and
  // y.
  drag({{60, 51}, {70, 61}, {80, 71}});
  ASSERT_EQ(board->mySelectedElements().size(), 1u);
  const auto& moved = *board->mySelectedElements().front();
  EXPECT_EQ(moved.eid, 1);
  EXPECT_NEAR(moved.offset.x, 0.1, 1e-4);
  EXPECT_NEAR(moved.offset.y, 0.1, 1e-4);
  EXPECT_EQ(moved.status, TLKWhiteboardElementStatusNormal);
  expectSameBoards();
  // A tap on empty board drops the selection.
  drag({{190, 190}});
  EXPECT_TRUE(board->mySelectedElements().empty());
  // Undo still works after the selection is dropped, the peer follows it, and both strokes stay
  // active.
  ASSERT_TRUE(board->undo());
  expectSameBoards();
  EXPECT_EQ(active(), 2u);
}

TEST_F(LocalEditTest, RubberBandSelectsWhatItMeets) {
  drawStrokeAcross(50);
  drawStrokeAcross(150);
  board->setCurrentMode(TLKWhiteboard::kModeEdit);
  // The band from (5,5) to (190,60) covers the stroke at y 50 but not the one at y 150.
  drag({{5, 5}, {190, 60}});
  EXPECT_EQ(board->mySelectedElements().size(), 1u);
  EXPECT_EQ(board->elementSelectMode(), 0);
}

// Two strokes, both selected in edit mode, and a picture.
class SelectionOpsTest : public LocalEditTest {
 protected:
  // The strokes at y 40 and 120 fall inside the band from (5,5) to (190,130). The picture starts
  // at y 150 and stays outside it, so exactly two elements are selected.
  void prepare(bool withPicture) {
    drawStrokeAcross(40);
    drawStrokeAcross(120);
    if (withPicture) {
      auto bitmap = ui::ImageContext::make({40, 30}, true, 1);
      ASSERT_TRUE(board->drawImage(bitmap->image(), ui::Rect::make(150, 150, 40, 30)));
    }
    board->setCurrentMode(TLKWhiteboard::kModeEdit);
    drag({{5, 5}, {190, 130}});
    ASSERT_EQ(board->mySelectedElements().size(), 2u);
  }
};

TEST_F(SelectionOpsTest, EveryOperationConvergesAndUndoes) {
  struct Case {
    const char* name;
    std::function<void(TLKWhiteboard&)> op;
    int32_t command;
  };
  const Case cases[] = {
      {"erase", [](TLKWhiteboard& b) { b.eraseSelectedElements(); }, TLKWhiteboardCommandTypeErase},
      {"lock", [](TLKWhiteboard& b) { b.lockSelectedElements(); }, TLKWhiteboardCommandTypeEdit},
      {"to front", [](TLKWhiteboard& b) { b.bringSelectedElementsToFront(); }, TLKWhiteboardCommandTypeEdit},
      {"to back", [](TLKWhiteboard& b) { b.sendSelectedElementsToBack(); }, TLKWhiteboardCommandTypeEdit},
      {"combine", [](TLKWhiteboard& b) { b.combineSelectedElements(); }, TLKWhiteboardCommandTypeEdit},
      {"combine then split",
       [](TLKWhiteboard& b) {
         b.combineSelectedElements();
         b.decombineSelectedElement();
       },
       TLKWhiteboardCommandTypeEdit},
      {"copy and paste",
       [](TLKWhiteboard& b) {
         b.copySelectedElement();
         b.pasteCopiedElement();
       },
       TLKWhiteboardCommandTypeEdit},
      {"combine then rotate right",
       [](TLKWhiteboard& b) {
         b.combineSelectedElements();
         b.rotateRightSelectedElement();
       },
       TLKWhiteboardCommandTypeEdit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    prepare(false);
    // The peer receives the setup before the snapshot, so both boards start the operation equal.
    deliver();
    const auto before = WhiteboardVisibleSet(*board);
    const size_t sentBefore = sent->broadcast.size();
    c.op(*board);
    ASSERT_GT(sent->broadcast.size(), sentBefore);
    EXPECT_EQ(sent->broadcast.back()->command(), c.command);
    EXPECT_NE(WhiteboardVisibleSet(*board), before);
    expectSameBoards();
    // Some cases send several commands, such as combine then split, and so need several undos. The
    // loop stops when the board matches the snapshot, when nothing can be undone, or when no
    // command from this case is left.
    while (sent->broadcast.size() > sentBefore && board->canUndo() &&
           WhiteboardVisibleSet(*board) != before) {
      ASSERT_TRUE(board->undo());
    }
    EXPECT_EQ(WhiteboardVisibleSet(*board), before);
    expectSameBoards();
  }
}

TEST_F(SelectionOpsTest, RefusalsChangeNothing) {
  prepare(true);
  const size_t sentBefore = sent->broadcast.size();
  board->rotateRightSelectedElement();
  EXPECT_TRUE(warned("wb: can not rotate element not image or combination"));
  board->decombineSelectedElement();
  EXPECT_TRUE(warned("wb: no combination element to decombine"));
  board->setDrawEnable(false);
  board->eraseSelectedElements();
  EXPECT_TRUE(warned("wb: cancel as drawEnable is NO"));
  board->setDrawEnable(true);
  // Locking is the only operation here that sends anything. Combine then counts 0 elements because
  // locked elements are left out, and a second lock finds nothing to change.
  board->lockSelectedElements();
  const size_t afterLock = sent->broadcast.size();
  board->combineSelectedElements();
  EXPECT_TRUE(warned("wb: can not combine 0 elements < 2"));
  board->lockSelectedElements();  // already locked: nothing to send
  EXPECT_EQ(sent->broadcast.size(), afterLock);
  EXPECT_EQ(afterLock, sentBefore + 1);
  // Leaving edit mode clears the selection, so the paste with nothing copied and the erase with
  // nothing selected both send nothing.
  board->setCurrentMode(TLKWhiteboard::kModeDraw);
  EXPECT_TRUE(board->mySelectedElements().empty());
  board->pasteCopiedElement();     // nothing copied
  board->eraseSelectedElements();  // nothing selected
  EXPECT_EQ(sent->broadcast.size(), afterLock);
  expectSameBoards();
}

TEST_F(SelectionOpsTest, PictureRotatesByPiAndPasteStopsAfterThirtyThree) {
  prepare(true);
  // The picture alone, turned right twice.
  drag({{170, 165}});
  ASSERT_EQ(board->mySelectedElements().size(), 1u);
  ASSERT_EQ(board->mySelectedElements().front()->type, TLKWhiteboardElementTypeImage);
  board->rotateRightSelectedElement();
  board->rotateRightSelectedElement();
  const auto t = board->mySelectedElements().front()->transform;
  // Two turns to the right give a = −1 and b = 0, which is a rotation by pi.
  EXPECT_NEAR(t.a, -1, 1e-9);
  EXPECT_NEAR(t.b, 0, 1e-9);
  expectSameBoards();

  // This band ends at x 140, short of the picture, so only the two strokes are copied.
  drag({{5, 5}, {140, 130}});
  ASSERT_EQ(board->mySelectedElements().size(), 2u);
  board->copySelectedElement();
  for (int i = 0; i < 33; ++i) board->pasteCopiedElement();
  EXPECT_EQ(board->pasteTimes(), 33);
  // 0.99 matches 33 equal steps of 0.03. The 34th paste is refused with the warning.
  EXPECT_NEAR(board->mySelectedElements().front()->offset.x, 0.99, 1e-4);
  EXPECT_FALSE(warned("wb: canel paste because of too many times"));
  board->pasteCopiedElement();
  EXPECT_TRUE(warned("wb: canel paste because of too many times"));
  expectSameBoards();
}

TEST_F(LocalEditTest, LargePicturesAreScaledDown) {
  struct Case {
    double w, h;
    int storedW, storedH;
  };
  // 4000×3000 is stored at 1280×960, keeping its 4:3 ratio (both sides divided by 3.125). 4000×600
  // is kept whole, so the limit is not on width alone.
  for (const Case& c : {Case{4000, 3000, 1280, 960}, Case{4000, 600, 4000, 600}}) {
    auto bitmap = ui::ImageContext::make({c.w, c.h}, true, 1);
    ASSERT_TRUE(board->drawImage(bitmap->image()));
    const auto& e = *board->elements().all().back();
    ASSERT_TRUE(e.image);
    EXPECT_EQ(e.image->pixelWidth(), c.storedW);
    EXPECT_EQ(e.image->pixelHeight(), c.storedH);
    // Whatever the pixel size, the picture's rectangle spans at most 0.95 of the board's width.
    EXPECT_LE(e.rect.width(), 0.95 + 1e-6);
  }
  expectSameBoards();
}

TEST_F(LocalEditTest, TypedTextReachesThePeerWhateverItsScript) {
  board->setCurrentElementType(TLKWhiteboardElementTypeText);
  double y = 20;
  for (const std::string& text : std::vector<std::string>{
           "e\xcc\x81 \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xf0\x9f\x98\x80", std::string("ab\xff\xc3")}) {
    SCOPED_TRACE(text);
    // The tap starts a text edit, and each new text is placed 60 points below the previous one.
    drag({{20, y}});
    y += 60;
    ASSERT_TRUE(board->isTextEditing());
    // The text is typed in two steps, first two bytes and then the whole string. For the first
    // string, those two bytes end partway through a multi-byte UTF-8 character.
    board->textInputView().text = text.substr(0, 2);
    board->textViewDidChange();
    board->textInputView().text = text;
    board->textViewDidChange();
    board->textViewDidEndEditing();
    EXPECT_FALSE(board->isTextEditing());
    EXPECT_TRUE(board->textInputView().hidden);
  }
  ASSERT_EQ(active(), 2u);
  const auto& last = *board->elements().all().back();
  // The second string ends in bytes that are not valid UTF-8. Only "ab" is stored, and the peer
  // gets the same.
  EXPECT_EQ(std::string(last.data->begin(), last.data->end()), "ab");
  expectSameBoards();

  // An empty new text is dropped without a word.
  const size_t sentBefore = sent->broadcast.size();
  // The tap starts a new text edit, and ending it with no text sends no command.
  drag({{20, 150}});
  board->textViewDidEndEditing();
  EXPECT_EQ(sent->broadcast.size(), sentBefore);
}

}  // namespace
}  // namespace tlk::test
