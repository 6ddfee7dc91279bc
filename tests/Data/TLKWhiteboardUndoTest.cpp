/*
 * Checks one board's undo and redo stacks against versions listed as eid:status by the fixture's
 * list(). An undo turns the named version to 7 and a redo turns it back, and both travel as
 * commands naming the undone command by creator uid and timestamp. New work drops the redo stack,
 * the stack holds 100 entries, and a remote undo is looked for only among the top four. A table
 * covers each edit kind, followed by locks, undoing a local drawing, pairing of edit halves, and
 * reset.
 */
#include "Data/WhiteboardFixture.h"
#include "Runtime/Dict.h"

namespace tlk::test {
namespace {

using UndoTest = WhiteboardTest;

TEST_F(UndoTest, UndoAndRedoOfAStrokeFlipItsStatusAndTravel) {
  // The board undoes a stroke made by kPeer; the Undo it sends names that stroke by cuid and cts
  // and carries kMe as sender, so other members find the same command.
  const int64_t ts = stroke(kPeer, 1);
  EXPECT_TRUE(board->canUndo());
  ASSERT_TRUE(board->undo());
  EXPECT_EQ(list(), "1:7");
  EXPECT_TRUE(board->canRedo());
  EXPECT_FALSE(board->canUndo());
  ASSERT_EQ(sent->broadcast.size(), 1u);
  const auto& u = *sent->broadcast[0];
  EXPECT_EQ(u.command(), TLKWhiteboardCommandTypeUndo);
  EXPECT_EQ(dict::getInt64(u.dict(), "cuid"), kPeer);
  EXPECT_EQ(dict::getInt64(u.dict(), "cts"), ts);
  EXPECT_EQ(u.uid(), kMe);

  ASSERT_TRUE(board->redo());
  EXPECT_EQ(list(), "1:1");
  EXPECT_EQ(sent->broadcast.back()->command(), TLKWhiteboardCommandTypeRedo);
  EXPECT_FALSE(board->redo());  // nothing left to redo, nothing sent
  EXPECT_EQ(sent->broadcast.size(), 2u);
}

TEST_F(UndoTest, UndoOnAnEmptyStackAnswersFalseAndSendsNothing) {
  EXPECT_FALSE(board->undo());
  EXPECT_TRUE(warned("wb: commands stack is empty while pop"));
  EXPECT_TRUE(sent->broadcast.empty());
}

TEST_F(UndoTest, NewWorkAfterAnUndoDropsTheRedoStackAndTheUndoneVersions) {
  stroke(kPeer, 1);
  stroke(kPeer, 2);
  board->undo();
  EXPECT_EQ(list(), "1:1 2:7");
  // A new command after the undo clears the redo stack and removes the undone version of stroke 2
  // from the elements, leaving 1 and 3.
  stroke(kOther, 3);
  EXPECT_EQ(list(), "1:1 3:1");
  EXPECT_TRUE(board->redoCommands().empty());
  EXPECT_FALSE(board->canRedo());
  EXPECT_TRUE(
      log.has(TLKLogLevelInfo,
              "wb: remove 1 elements of status is Undo after remove redoCommands when new command come"));
}

TEST_F(UndoTest, TheOldestCommandFallsOffAtTheCapAndTakesErasedVersionsWithIt) {
  // Stroke, erase and 99 strokes make 101 pushes against 100 entries, so only the first stroke
  // falls off; the erased version stays while its erase is still stacked.
  const int64_t ts = stroke(kPeer, 1);
  receive(from(kPeer).erase({{1, kPeer, ts}}));
  for (int i = 0; i < 99; ++i) stroke(kPeer, 10 + i);
  // The 101st entry pushed the stroke off: a create retires nothing.
  EXPECT_EQ(board->commands().size(), 100u);
  EXPECT_EQ(board->elements()[0]->status, TLKWhiteboardElementStatusDeleted);
  stroke(kPeer, 500);  // the erase falls off, and the erased version is gone for good
  EXPECT_EQ(board->commands().size(), 100u);
  // With the erased version gone, stroke 10 is the first element.
  EXPECT_EQ(board->elements()[0]->eid, 10);
  EXPECT_TRUE(log.has(TLKLogLevelInfo,
                      "wb: discard command over maxUndoSteps with relative element edited:0 erased:1"));
}

TEST_F(UndoTest, ARemoteUndoFindsItsCommandAmongTheTopFourOnly) {
  std::vector<int64_t> ts;
  for (int i = 1; i <= 6; ++i) ts.push_back(stroke(kPeer, i));
  // A's undo of stroke 5, which is second from the top here.
  receive(from(kOther).undo(kPeer, ts[4]));
  EXPECT_TRUE(warned("wb: found command under the top with timestamp equal to the undo.cts and uid"));
  EXPECT_EQ(list(), "1:1 2:1 3:1 4:1 5:7 6:1");
  // The undone stroke 5 leaves the stack, so stroke 6 is still on top and five entries remain.
  EXPECT_EQ(board->commands().back()->timestamp(), ts[5]);
  // Stroke 1 is fifth from the top now: not applied, stack unchanged.
  receive(from(kOther).undo(kPeer, ts[0]));
  EXPECT_TRUE(warned("wb: can not find command to pop after search the top 4 commands on the stack"));
  EXPECT_EQ(list(), "1:1 2:1 3:1 4:1 5:7 6:1");
  EXPECT_EQ(board->commands().size(), 5u);
  // The redo names it the same way.
  receive(from(kOther).redo(kPeer, ts[4]));
  // The redo is found on the redo stack, and stroke 5 comes back to 1.
  EXPECT_EQ(list(), "1:1 2:1 3:1 4:1 5:1 6:1");
}

TEST_F(UndoTest, UndoOfToFrontBringsBackTheOldPlace) {
  const int64_t t1 = stroke(kMe, 1);
  stroke(kMe, 2);
  // Bringing stroke 1 to the front adds a copy at the top and marks the old version 6; undo puts
  // the old version back and marks the copy 7.
  receive(from(kPeer).restack({{1, kMe, t1}}, true));
  EXPECT_EQ(list(), "1:6 2:1 1:1");
  board->undo();
  EXPECT_EQ(list(), "1:1 2:1 1:7");
  board->redo();
  EXPECT_EQ(list(), "1:6 2:1 1:1");
}

TEST_F(UndoTest, UndoOfAnEraseRestoresTheErasedVersionWhateverItsTimestamp) {
  const int64_t t1 = stroke(kMe, 1);
  auto rotate = receive(from(kPeer).rotate({{1, kMe, t1}}, ui::AffineTransform::rotation(0.5)));
  // The erase names the rotated version by the rotate's timestamp, not the stroke's; undo must
  // restore that version while the original stays at 6.
  receive(from(kPeer).erase({{1, kMe, rotate->timestamp()}}));
  EXPECT_EQ(list(), "1:6 1:4");
  board->undo();
  EXPECT_EQ(list(), "1:6 1:1");
  board->redo();
  EXPECT_EQ(list(), "1:6 1:4");
}

// Every kind of edit: statuses after the edit, after its undo and after its redo.
TEST_F(UndoTest, EachEditKindFlipsBackAndForth) {
  struct Case {
    const char* name;
    std::function<void(int64_t t1, int64_t t2)> edit;
    std::string edited, undone, redone;
  };
  // Each row gives list() after the edit, after its undo and after its redo, starting from two
  // strokes by kMe; combine and paste take the new eids 9 and 20, and the decombine is sent by
  // kOther against kPeer's combine.
  const Case cases[] = {
      {"began/end",
       [&](int64_t t1, int64_t) {
         auto b = receive(from(kPeer).editBegan({{1, kMe, t1}}));
         receive(from(kPeer).editEnd(b->timestamp(), false));
       },
       "1:6 1:1 2:1", "1:1 1:7 2:1", "1:6 1:1 2:1"},
      {"toBack",
       [&](int64_t, int64_t t2) {
         receive(from(kPeer).restack({{2, kMe, t2}}, false));
       },
       "2:1 1:1 2:6", "2:7 1:1 2:1", "2:1 1:1 2:6"},
      {"rotate",
       [&](int64_t t1, int64_t) {
         receive(from(kPeer).rotate({{1, kMe, t1}}, {}));
       },
       "1:6 1:1 2:1", "1:1 1:7 2:1", "1:6 1:1 2:1"},
      {"combine",
       [&](int64_t t1, int64_t t2) {
         receive(from(kPeer).combine(9, {}, {{1, kMe, t1}, {2, kMe, t2}}));
       },
       "1:6 2:6 9:1", "1:1 2:1 9:7", "1:6 2:6 9:1"},
      {"decombine",
       [&](int64_t t1, int64_t t2) {
         auto c = receive(from(kPeer).combine(9, {}, {{1, kMe, t1}, {2, kMe, t2}}));
         receive(from(kOther).decombine(9, {}, {{9, kPeer, c->timestamp()}}));
       },
       "1:6 2:6 9:6 1:1 2:1", "1:6 2:6 9:1 1:7 2:7", "1:6 2:6 9:6 1:1 2:1"},
      {"paste",
       [&](int64_t t1, int64_t) {
         receive(from(kPeer).paste(20, {}, {{1, kMe, t1}}, 0.1));
       },
       "1:1 2:1 20:1", "1:1 2:1 20:7", "1:1 2:1 20:1"},
      {"erase",
       [&](int64_t t1, int64_t) {
         receive(from(kPeer).erase({{1, kMe, t1}}));
       },
       "1:4 2:1", "1:1 2:1", "1:4 2:1"},
  };
  for (const auto& c : cases) {
    // SetUp gives each row a fresh board, and clearing the log keeps one row's warnings out of the
    // next row's check.
    SetUp();
    log.clear();
    const int64_t t1 = stroke(kMe, 1), t2 = stroke(kMe, 2);
    c.edit(t1, t2);
    EXPECT_EQ(list(), c.edited) << c.name;
    ASSERT_TRUE(board->undo()) << c.name;
    EXPECT_EQ(list(), c.undone) << c.name;
    ASSERT_TRUE(board->redo()) << c.name;
    EXPECT_EQ(list(), c.redone) << c.name;
    // Every version was where the table looks for it.
    EXPECT_EQ(log.texts(TLKLogLevelWarning), std::vector<std::string>{}) << c.name;
  }
}

TEST_F(UndoTest, LockUndoAndRedoChangeTheLockInPlace) {
  const int64_t t1 = stroke(kMe, 1);
  // Lock and unlock change lockStatus on the one element without new versions: lock 1, undo 0,
  // redo 1, unlock 0, undo of the unlock 1.
  receive(from(kPeer).lock({{1, kMe, t1}}, true));
  board->undo();
  EXPECT_EQ(at(0).lockStatus, 0);
  board->redo();
  EXPECT_EQ(at(0).lockStatus, 1);
  receive(from(kPeer).lock({{1, kMe, t1}}, false));
  EXPECT_EQ(at(0).lockStatus, 0);
  board->undo();
  EXPECT_EQ(at(0).lockStatus, 1);
  // Undoing the lock again finds it locked by the unlock's undo: nothing to flip back twice.
  board->undo();
  EXPECT_EQ(at(0).lockStatus, 0);
  EXPECT_EQ(board->elements().size(), 1u);
}

TEST_F(UndoTest, UndoingWhatTheLocalUserIsDrawingStopsTheDrawing) {
  const ui::Point pts[] = {{0.1, 0.1}};
  auto first = receive(from(kMe).strokePiece(1, 1, 1, 1, {}, pts, Piece::First));
  // The stroke is made the local user's active, self-changing and selected element, as if it were
  // still being drawn here; undoing it must clear all three and set hasTextBeUndo.
  board->myActiveElement() = board->elements()[0];
  board->elements()[0]->setChangingBySelf(true);
  board->elements()[0]->setSelected(true);
  board->mySelectedElements().push_back(board->elements()[0]);
  board->undo();
  EXPECT_EQ(list(), "1:7");
  EXPECT_EQ(board->myActiveElement(), nullptr);
  EXPECT_TRUE(board->mySelectedElements().empty());
  EXPECT_TRUE(board->hasTextBeUndo());
  EXPECT_FALSE(at(0).isChangingBySelf());
}

TEST_F(UndoTest, PairingRulesOfTheStack) {
  // A closing half whose opening half is not there, and one that names a command that is no pair.
  auto picture = receive(from(kPeer).picture(1, {}, {}));
  // The editEnd names the picture command, which is not an opening half; it is warned about and
  // not stacked, so only the picture remains.
  auto closing = from(kPeer).editEnd(picture->timestamp(), false);
  receive(closing);
  EXPECT_EQ(log.countStarting(TLKLogLevelWarning, "wb: command found to paired but it's not need pair, "),
            1u);
  EXPECT_EQ(board->commands().size(), 1u);
  // A cancelled edit takes its opening half off the stack.
  const int64_t ts = stroke(kMe, 2);
  auto began = receive(from(kPeer).editBegan({{2, kMe, ts}}));
  // The stroke and the editBegan make three entries; the cancelling editEnd then takes the
  // editBegan off.
  EXPECT_EQ(board->commands().size(), 3u);
  receive(from(kPeer).editEnd(began->timestamp(), true));
  EXPECT_EQ(board->commands().size(), 2u);
  EXPECT_EQ(list(), "1:1 2:6 2:1");  // the working copy still replaces the version
  // Nothing undoable is never stacked.
  EXPECT_EQ(board->pushCommandToStack(from(kPeer).scrollTo({0, 0}, false)), nullptr);
  EXPECT_TRUE(warned("wb: dont need push command to the stack which cannot undo"));
}

TEST_F(UndoTest, ResetClearsTheBoardEverywhere) {
  stroke(kPeer, 1);
  board->undo();
  // Reset clears the elements and both stacks, redraws everything once and broadcasts a Reset; a
  // received Reset clears the board too.
  board->reset();
  EXPECT_TRUE(board->elements().empty());
  EXPECT_TRUE(board->commands().empty());
  EXPECT_TRUE(board->redoCommands().empty());
  EXPECT_EQ(display->redrawAlls, 1);
  EXPECT_EQ(sent->broadcast.back()->command(), TLKWhiteboardCommandTypeReset);
  stroke(kPeer, 2);
  receive(from(kPeer).reset());
  EXPECT_TRUE(board->elements().empty());
}

}  // namespace
}  // namespace tlk::test
