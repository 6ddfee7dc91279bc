/*
 * Drives a whiteboard fixture with commands built as if sent by other members, and checks the
 * board's element list, command stack, display refreshes and log lines. Each test builds commands
 * with from(uid) and hands them to receive. It then reads the board through at(i), list(), the
 * display recorder and the log. Timed behaviour is stepped with rt.advance and rt.advanceUs. The
 * paths covered are streamed pieces, laser pointers, edit sessions and their conflicts,
 * version-making commands, refused commands, scrolling, members leaving, board ids and sending.
 */
#include <climits>
#include <cmath>
#include <filesystem>

#include "Data/TLKWhiteboardAppDelegate.h"
#include "Data/TestBoard.h"
#include "Data/WhiteboardFixture.h"
#include "Runtime/Dict.h"

namespace tlk::test {
namespace {

using Status = TLKWhiteboardElementStatus;

// Three pieces of one doodle. First opens the element and marks it as changed by the peer, Middle
// adds a point, and Last closes it, paired to First through First's timestamp.
TEST_F(WhiteboardTest, StrokePiecesBuildOneElementAndOneStackEntry) {
  const ui::Point p1[] = {{0.1, 0.1}, {0.2, 0.1}}, p2[] = {{0.3, 0.2}};
  auto first = receive(
      from(kPeer).strokePiece(1, 7, 0xFF112233, 4, ui::Rect::make(0.1, 0.1, 0.1, 0.01), p1, Piece::First));
  ASSERT_EQ(board->elements().size(), 1u);
  EXPECT_EQ(at(0).status, TLKWhiteboardElementStatusCreating);
  EXPECT_TRUE(at(0).isChangingByOthers());
  // Until Last arrives, the open element is also held in peersActiveElements.
  EXPECT_EQ(board->peersActiveElements().size(), 1u);
  receive(
      from(kPeer).strokePiece(1, 7, 0xFF112233, 4, ui::Rect::make(0.2, 0.1, 0.1, 0.1), p2, Piece::Middle));
  receive(from(kPeer).strokePiece(1, 7, 0xFF112233, 4, ui::Rect::make(0.2, 0.1, 0.1, 0.1), {}, Piece::Last,
                                  first->timestamp()));

  ASSERT_EQ(board->elements().size(), 1u);
  const auto& e = at(0);
  EXPECT_EQ(e.status, TLKWhiteboardElementStatusNormal);
  EXPECT_FALSE(e.isChangingByOthers());
  // The finished element keeps the opening piece's timestamp, not the closing piece's.
  EXPECT_EQ(e.timestamp, first->timestamp());
  EXPECT_EQ(static_cast<uint32_t>(e.color), 0xFF112233u);
  // Two points from First plus one from Middle gives 3; Last brings none.
  EXPECT_EQ(e.points().size(), 3u);
  EXPECT_NEAR(e.points()[2].x, 0.3, 1e-6);
  // A doodle's rect grows with each piece; the refresh covers only the newest piece.
  EXPECT_NEAR(e.rect.maxY(), 0.2, 1e-9);
  // Closing clears the peer's active entry, and element 7 is handed to the display cache exactly
  // once.
  EXPECT_TRUE(board->peersActiveElements().empty());
  EXPECT_EQ(display->cachedElements, std::vector<int32_t>{7});
  // One stack entry, the opening piece, with the closing one linked and payloads dropped.
  ASSERT_EQ(board->commands().size(), 1u);
  EXPECT_EQ(board->commands()[0], first);
  EXPECT_NE(first->pairedCommand, nullptr);
  EXPECT_FALSE(first->data);
  // The peer is recorded as the last sender.
  EXPECT_EQ(board->lastReceivedFromUid(), kPeer);
}

TEST_F(WhiteboardTest, StrokeEdgeCases) {
  const ui::Point pts[] = {{0.5, 0.5}};
  // The first piece was lost: the second creates the element from its own points.
  receive(from(kPeer).strokePiece(1, 1, 1, 1, ui::Rect::make(0.5, 0.5, 0, 0), pts, Piece::Middle));
  // With no First, the Middle piece alone makes element 1, shown here as "1:2".
  EXPECT_EQ(list(), "1:2");
  // Paired timestamp 1 matches no stacked command, so one warning is logged, yet the element still
  // closes to "1:1".
  receive(from(kPeer).strokePiece(1, 1, 1, 1, ui::Rect::make(0.5, 0.5, 0, 0), {}, Piece::Last, 1));
  EXPECT_EQ(list(), "1:1");
  EXPECT_EQ(log.countStarting(TLKLogLevelWarning,
                              "wb: command with pairedTimestamp's can not found paired command, "),
            1u);

  // A late duplicate piece for a finished element makes a second element.
  receive(from(kPeer).strokePiece(1, 1, 1, 1, ui::Rect::make(0.5, 0.5, 0, 0), pts, Piece::Middle));
  EXPECT_TRUE(
      warned("wb: element's status is not appending when found in _elements but not in _peersActive"));
  // The old element stays "1:1" and a new open one, "1:2", is appended after it.
  EXPECT_EQ(list(), "1:1 1:2");

  // A piece without points for an unknown element is refused.
  receive(from(kPeer).strokePiece(1, 9, 1, 1, ui::Rect::make(0, 0, 0, 0), {}, Piece::Middle));
  EXPECT_TRUE(warned("wb: element create command without data"));
  // The refused piece adds nothing, so the count stays at the two from before.
  EXPECT_EQ(board->elements().size(), 2u);
}

TEST_F(WhiteboardTest, ShapePiecesKeepEveryPointAndRefreshOldAndNewShape) {
  // Ten pieces for eid 3, with i from 0 to 9. Each carries one point, and each rect grows to (0,
  // 0, 0.1*i, 0.1*i).
  for (int i = 0; i < 10; ++i) {
    const ui::Point p[] = {{0.1 * i, 0.1 * i}};
    receive(from(kPeer).strokePiece(20, 3, 1, 1, ui::Rect::make(0, 0, 0.1 * i, 0.1 * i), p,
                                    i == 0 ? Piece::First : Piece::Middle));
  }
  EXPECT_EQ(at(0).points().size(), 10u);
  // The rect is the last piece's rect: i = 9 gives 0.9 on both sides.
  EXPECT_EQ(at(0).rect, ui::Rect::make(0, 0, 0.9, 0.9));
  // The last piece's area spans the previous shape and the new one.
  EXPECT_EQ(display->cellRefreshes.back(), ui::Rect::make(0, 0, 0.9, 0.9));
}

TEST_F(WhiteboardTest, CancelledStrokeIsRemovedAndLeavesNoStackEntry) {
  const ui::Point pts[] = {{0.1, 0.1}, {0.4, 0.3}};
  auto first =
      receive(from(kPeer).strokePiece(1, 5, 1, 1, ui::Rect::make(0.1, 0.1, 0.3, 0.2), pts, Piece::First));
  // Cancel, paired with First's timestamp, removes the element outright instead of closing it.
  receive(from(kPeer).strokePiece(1, 5, 1, 1, ui::Rect::make(0.4, 0.3, 0, 0), {}, Piece::Cancel,
                                  first->timestamp()));
  EXPECT_TRUE(board->elements().empty());
  EXPECT_TRUE(board->peersActiveElements().empty());
  EXPECT_TRUE(board->commands().empty());
  EXPECT_FALSE(board->canUndo());
  // The refresh joins First's rect (0.1..0.4 by 0.1..0.3) with Cancel's zero-size rect at (0.4,
  // 0.3), so it spans x 0.1 to 0.4 and ends at y 0.3.
  const ui::Rect refreshed = display->cellRefreshes.back();
  EXPECT_NEAR(refreshed.maxX(), 0.4, 1e-5);
  EXPECT_NEAR(refreshed.maxY(), 0.3, 1e-5);
  EXPECT_NEAR(refreshed.minX(), 0.1, 1e-5);
}

TEST_F(WhiteboardTest, TextPiecesAppendOrReplace) {
  auto first = receive(from(kPeer).textPiece(4, 0xFF000000, 20, ui::Rect::make(0.1, 0.1, 0.2, 0.05), "Hel",
                                             false, Piece::First));
  // With append true, "lo" is added to "Hel", giving "Hello".
  receive(from(kPeer).textPiece(4, 0xFF000000, 20, ui::Rect::make(0.1, 0.1, 0.3, 0.05), "lo", true,
                                Piece::Middle));
  EXPECT_EQ(std::string(at(0).data->begin(), at(0).data->end()), "Hello");
  // With append false the text is replaced by "Bye". This last piece also sets the new colour and
  // size 22.
  receive(from(kPeer).textPiece(4, 0xFF0000FF, 22, ui::Rect::make(0.1, 0.1, 0.3, 0.05), "Bye", false,
                                Piece::Last, first->timestamp()));
  EXPECT_EQ(std::string(at(0).data->begin(), at(0).data->end()), "Bye");
  EXPECT_EQ(at(0).status, TLKWhiteboardElementStatusNormal);
  EXPECT_EQ(at(0).size, 22);
  // Text reflows: the refresh reaches 16 units right and 2 below.
  EXPECT_EQ(display->cellRefreshes.back(), ui::Rect::make(0.1, 0.1, 16.3, 2.05));
}

TEST_F(WhiteboardTest, PictureIsAddedWholeAndCached) {
  // The process id in the directory name keeps test runs in separate processes apart.
  const auto dir = std::filesystem::temp_directory_path() / ("wb_picture_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The board is rebuilt with tmpPath so that the picture cache has somewhere to be written.
  board = TLKWhiteboard::create({.runtime = &rt, .logger = &logger, .tmpPath = dir, .viewWidth = 200});
  board->setSessionId(77);
  board->setWbid(1);
  // A picture arrives in one command and is Normal at once, with no Creating stage.
  receive(from(kPeer).picture(12, ui::Rect::make(0.1, 0.1, 0.5, 0.5), {1, 2, 3}));
  ASSERT_EQ(board->elements().size(), 1u);
  EXPECT_EQ(at(0).status, TLKWhiteboardElementStatusNormal);
  EXPECT_EQ(*at(0).data, (std::vector<uint8_t>{1, 2, 3}));
  // The file name ends in session id 77, board id 1, then 200 and the picture's eid 12.
  const auto path = dir / "cache_image_77_1_200_12";
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_TRUE(
      log.has(TLKLogLevelInfo, "wb: receive command data of image, save image cache:" + path.string()));
  // Removes the temporary directory and the cached picture in it.
  std::filesystem::remove_all(dir);
}

TEST_F(WhiteboardTest, LaserPointerMovesInStepsAndLeavesWithTheLastPiece) {
  std::vector<ui::Point> pts;
  // Ten points with x going from 0 to 0.9 in steps of 0.1, all at y 0.05.
  for (int i = 0; i < 10; ++i) pts.push_back({0.1 * i, 0.05});
  receive(from(kPeer).laserPiece(1, pts, std::nullopt, false));
  auto view = board->peersLaser().at(kPeer);
  // The first point of a new pointer is placed at once; the rest follow every 15 ms.
  EXPECT_EQ(view->center, (ui::Point{0, 10}));
  rt.advanceUs(15'000 * 4);
  // Four 15 ms steps reach the fifth point, x = 0.4 * 200 = 80.
  EXPECT_NEAR(view->center.x, 0.1 * 4 * 200, 1e-9);
  EXPECT_EQ(view->lastAnimationSeconds, TLKWhiteboard::kLaserStepSeconds);
  // A further 200 ms is enough for the remaining five steps: x reaches 0.9 * 200 = 180, and moves
  // counts all 10 points.
  rt.advance(200);
  EXPECT_NEAR(view->center.x, 0.9 * 200, 1e-9);
  EXPECT_EQ(view->moves, 10);
  EXPECT_TRUE(board->elements().empty());

  // The final flag set to true removes the peer's pointer.
  receive(from(kPeer).laserPiece(1, {}, std::nullopt, true));
  EXPECT_TRUE(board->peersLaser().empty());
  // No points and no final flag is refused, with a warning that gives the length 0.
  receive(from(kPeer).laserPiece(1, {}, std::nullopt, false));
  EXPECT_TRUE(warned("wb: doodle command incorrect data with len:0"));
}

TEST_F(WhiteboardTest, EditSessionMovesAWorkingCopyThatReplacesTheVersion) {
  const int64_t ts = stroke(kOther, 1);
  // Beginning an edit on (eid 1, kOther, ts) changes the version's number to 6 and appends a
  // working copy, numbered 3. The copy is selected by kPeer and stamped with the began command's
  // timestamp.
  auto began = receive(from(kPeer).editBegan({{1, kOther, ts}}));
  EXPECT_EQ(list(), "1:6 1:3");
  EXPECT_EQ(at(1).selectedUid, kPeer);
  EXPECT_EQ(at(1).timestamp, began->timestamp());
  receive(from(kPeer).editMove(began->timestamp(), {{kOther, 1, ui::Point{0.3, 0.4}, std::nullopt, false}}));
  // Only the working copy moves; the version it came from keeps a zero offset.
  EXPECT_EQ(at(1).offset, (ui::Point{0.3, 0.4}));
  EXPECT_EQ(at(0).offset, (ui::Point{0, 0}));
  EXPECT_FALSE(display->changingRefreshes.empty());
  // "pts" 0 still finds the working copy by its status.
  receive(from(kPeer).editMove(0, {{kOther, 1, ui::Point{0.5, 0.5}, std::nullopt, false}}));
  EXPECT_EQ(log.countStarting(TLKLogLevelWarning, "wb: command touch move should have pairedTimestamp:{"),
            1u);
  EXPECT_EQ(at(1).offset, (ui::Point{0.5, 0.5}));
  // Ending the edit makes the copy "1:1", and the began command is the newest stack entry.
  receive(from(kPeer).editEnd(began->timestamp(), false));
  EXPECT_EQ(list(), "1:6 1:1");
  EXPECT_FALSE(at(1).isChangingByOthers());
  EXPECT_EQ(board->commands().back(), began);
}

TEST_F(WhiteboardTest, RetypingAWorkingCopyLeavesTheVersionItCameFromAlone) {
  const int64_t ts = stroke(kOther, 1);
  const auto before = *at(0).data;
  auto began = receive(from(kPeer).editBegan({{1, kOther, ts}}));
  // The first move replaces the copy's data with "xy" and the second appends to it, giving "xyxy".
  for (bool append : {false, true}) {
    auto move = from(kPeer).editMove(began->timestamp(), {{kOther, 1, std::nullopt, std::nullopt, true}});
    move->dict()["append"] = append;
    move->data = std::vector<uint8_t>{'x', 'y'};
    receive(move);
  }
  EXPECT_EQ(std::string(at(1).data->begin(), at(1).data->end()), "xyxy");
  EXPECT_EQ(*at(0).data, before);  // the clone shared these bytes; undo brings them back
}

TEST_F(WhiteboardTest, ConcurrentEditsLeaveTheLaterCopyWhicheverEndsFirst) {
  for (bool laterEndsFirst : {false, true}) {
    // Each pass starts from a fresh fixture, so the two end orders do not share state.
    SetUp();
    const int64_t ts = stroke(kMe, 1);
    auto a = receive(from(kPeer).editBegan({{1, kMe, ts}}));
    // A second edit begun on the same version logs the conflict and finds the copy that kPeer had
    // already opened.
    auto b = receive(from(kOther).editBegan({{1, kMe, ts}}));
    EXPECT_TRUE(warned("wb: changing conflict ******"));
    EXPECT_TRUE(log.has(TLKLogLevelInfo, "wb: found the new copy"));
    // The later copy goes right after the version, before the earlier copy.
    EXPECT_EQ(at(1).timestamp, b->timestamp());
    auto endA = from(kPeer).editEnd(a->timestamp(), false);
    auto endB = from(kOther).editEnd(b->timestamp(), false);
    // The ends are delivered in either order, depending on the loop flag.
    receive(laterEndsFirst ? endB : endA);
    receive(laterEndsFirst ? endA : endB);
    // Counts the active elements: exactly one must remain, the copy stamped by b.
    int active = 0;
    for (const auto& e : board->elements()) {
      if (!e->isActive()) continue;
      ++active;
      EXPECT_EQ(e->timestamp, b->timestamp());
    }
    EXPECT_EQ(active, 1) << laterEndsFirst;
    // The conflict warning names the version's eid and owner, uid 100 here.
    EXPECT_TRUE(warned("wb: found 2 conflict elements for eid:1 uid:100"));
  }
}

TEST_F(WhiteboardTest, LockRestackRotateAndPasteMakeTheirVersions) {
  const int64_t t1 = stroke(kMe, 1), t2 = stroke(kMe, 2);
  // Lock changes lockStatus on the existing element and makes no new version.
  receive(from(kPeer).lock({{1, kMe, t1}}, true));
  EXPECT_EQ(at(0).lockStatus, 1);
  EXPECT_EQ(list(), "1:1 2:1");  // in place, no new version

  auto back = receive(from(kPeer).restack({{2, kMe, t2}}, false));
  EXPECT_EQ(list(), "2:1 1:1 2:6");  // the new version at the bottom; the old one keeps its place
  EXPECT_EQ(at(0).timestamp, back->timestamp());
  // Bringing element 1 to the front appends its new version at the top and numbers the old one 6.
  receive(from(kPeer).restack({{1, kMe, t1}}, true));
  EXPECT_EQ(list(), "2:1 1:6 2:6 1:1");

  // The rotated version goes right after the version it replaces, at index 1. Its transform holds
  // cos(1) and sin(1).
  auto rotate = receive(from(kPeer).rotate({{2, kMe, back->timestamp()}}, ui::AffineTransform::rotation(1)));
  EXPECT_EQ(list(), "2:6 2:1 1:6 2:6 1:1");
  EXPECT_NEAR(at(1).transform.a, std::cos(1.0), 1e-5);
  EXPECT_NEAR(at(1).transform.b, std::sin(1.0), 1e-5);
  EXPECT_EQ(at(1).timestamp, rotate->timestamp());

  // Paste with base eid 40 and three references; the middle one, eid 9, does not exist.
  auto paste = from(kOther).paste(40, ui::Rect::make(0, 0, 1, 1),
                                  {{2, kMe, rotate->timestamp()}, {9, kMe, 5}, {1, kMe, t1}}, 0.05);
  receive(paste);
  EXPECT_TRUE(warned("wb: element not found for eid:9 uid:100 while receive paste"));
  // The second-to-last element is the first entry's copy, owned by kOther with eid 40 and shifted
  // by 0.05.
  const auto& copy = *board->elements()[board->elements().size() - 2];
  EXPECT_EQ(copy.uid, kOther);
  EXPECT_EQ(copy.eid, 40);
  EXPECT_NEAR(copy.offset.x, 0.05, 1e-9);
  // Copies are numbered by their position in the list, so the missing entry still uses 41 and the
  // third entry's copy gets 42.
  EXPECT_EQ(board->elements().all().back()->eid, 42);  // the third entry's copy
}

TEST_F(WhiteboardTest, PastedIdsWrapAtTheEndOfTheRangeAndUndoFindsThem) {
  const int64_t t1 = stroke(kMe, 1), t2 = stroke(kMe, 2);
  // Base eid INT32_MAX: the second copy's eid, INT32_MAX + 1, wraps to INT32_MIN.
  receive(from(kPeer).paste(INT32_MAX, {}, {{1, kMe, t1}, {2, kMe, t2}}, 0));
  EXPECT_EQ(board->elements()[2]->eid, INT32_MAX);
  EXPECT_EQ(board->elements()[3]->eid, INT32_MIN);
  // Undoing the paste still reaches both copies across the wrap; each is now numbered 7.
  board->undo();
  EXPECT_EQ(list(), "1:1 2:1 2147483647:7 -2147483648:7");
}

TEST_F(WhiteboardTest, CombineAndDecombineGroupAndSplit) {
  const int64_t t1 = stroke(kMe, 1), t2 = stroke(kMe, 2);
  auto combine =
      receive(from(kPeer).combine(50, ui::Rect::make(0, 0, 0.5, 0.5), {{1, kMe, t1}, {2, kMe, t2}}));
  // The two members become "6", and group 50, owned by kPeer, is appended as "50:1".
  EXPECT_EQ(list(), "1:6 2:6 50:1");
  const auto& group = at(2);
  EXPECT_EQ(group.type, TLKWhiteboardElementTypeCombination);
  EXPECT_EQ(group.uid, kPeer);
  ASSERT_EQ(group.subElements->size(), 2u);
  // Each copy inside the group is stamped with the combine command's timestamp.
  EXPECT_EQ((*group.subElements)[0]->timestamp, combine->timestamp());

  auto split = receive(
      from(kOther).decombine(50, ui::Rect::make(0, 0, 0.5, 0.5), {{50, kPeer, combine->timestamp()}}));
  // Splitting numbers the group 6 and appends the members again as "1:1 2:1", stamped with the
  // split's timestamp.
  EXPECT_EQ(list(), "1:6 2:6 50:6 1:1 2:1");
  EXPECT_EQ(at(3).timestamp, split->timestamp());
  // Decombining something that is not a group only warns.
  receive(from(kOther).decombine(0, {}, {{1, kMe, split->timestamp()}}));
  EXPECT_TRUE(warned("wb: cannot decombine not combination element"));
}

TEST_F(WhiteboardTest, EraseMarksTheFirstNormalVersion) {
  const int64_t t1 = stroke(kMe, 1);
  // The element is selected locally before the erase, so that the test can check the selection is
  // cleared.
  board->elements()[0]->setSelected(true);
  board->mySelectedElements().push_back(board->elements()[0]);
  // The eid 8 reference matches no element; only element 1 changes, to "1:4".
  receive(from(kPeer).erase({{1, kMe, t1}, {8, kMe, 1}}));
  EXPECT_EQ(list(), "1:4");
  EXPECT_TRUE(board->mySelectedElements().empty());
  EXPECT_FALSE(at(0).isSelected());
  EXPECT_GE(display->popMenuHides, 1);
}

TEST_F(WhiteboardTest, MalformedOrUnknownCommandsAreRefusedWithTheirWarning) {
  // One stroke gives a known board; every refused case must leave list() unchanged.
  stroke(kMe, 1);
  const std::string before = list();
  const auto describe = [&](const std::shared_ptr<TLKWhiteboardCommand>& c) { return *c->toString(logger); };
  struct Case {
    std::shared_ptr<TLKWhiteboardCommand> command;
    std::string warning;  // empty: the text is the command's own description after the prefix
    std::string prefix;
  };
  auto eraseBad = from(kPeer).erase({});
  // The "eids" value is replaced with a string.
  eraseBad->dict()["eids"] = "x";
  auto combineBad = from(kPeer).combine(3, {}, {});
  // The "eids" value is replaced with a bare number.
  combineBad->dict()["eids"] = 5;
  auto beganBad = from(kPeer).editBegan({});
  // Removes "eids" entirely.
  beganBad->dict().erase("eids");
  auto unknownTouch = from(kPeer).editBegan({});
  // Sets an unknown "touch" value.
  unknownTouch->dict()["touch"] = "wiggle";
  auto unknownType = from(kPeer).make(TLKWhiteboardCommandTypeCreate);
  // Sets an unknown element type, 77.
  unknownType->setEtype(77);
  // Builds a command with an unknown command type, 55.
  auto unknownCommand = from(kPeer).make(55);
  auto unknownOp = from(kPeer).scrollTo({0, 0}, false);
  // Sets an unknown "op" value.
  unknownOp->dict()["op"] = "zoom";
  const Case cases[] = {
      {eraseBad, "wb: receive incorrect erase command, eids = \"x\"", ""},
      {combineBad, "wb: receive incorrect combine command, eids = 5", ""},
      {beganBad, "", "wb: no eids in editing command:"},
      {unknownTouch, "", "wb: receive unknown command: "},
      {unknownType, "", "wb: unknown element type: "},
      {unknownCommand, "", "wb: receive unknown command: "},
      {unknownOp, "", "wb: unknow command: "},
      {from(kPeer).editBegan({{1, kMe, 999}}), "", "wb: can not find the element for editing command:"},
      {from(kPeer).lock({{1, kMe, 999}}, true), "wb: element not found for eid:1 uid:100 while receive lock",
       ""},
      {from(kPeer).restack({{1, kOther, 1}}, true),
       "wb: element not found for eid:1 uid:300 while receive toFront", ""},
      {from(kPeer).rotate({{3, kMe, 1}}, {}), "wb: element not found for eid:3 uid:100 while receive rotate",
       ""},
      {from(kPeer).editEnd(12345, false), "wb: can not find pairedPrevCommand for touch end command", ""},
  };
  // The log is cleared before each case so that warned() sees only that case's warning. The
  // expected text is built before receive, from the command's own description.
  for (const auto& c : cases) {
    log.clear();
    const std::string text = c.warning.empty() ? c.prefix + describe(c.command) : c.warning;
    receive(c.command);
    EXPECT_TRUE(warned(text)) << text;
  }
  EXPECT_EQ(list(), before);
}

// Delegate that records each page number it is asked to scroll to and counts nickname lookups. It
// knows a name only for uid 7.
class PageListener : public TLKWhiteboardAppDelegate {
 public:
  void scrollToPageNumber(TLKWhiteboard&, double page) override { pages.push_back(page); }
  std::optional<std::string> nickNameOfUid(TLKWhiteboard&, int64_t uid) override {
    ++asked;
    if (uid == 7) return "Ada";
    return std::nullopt;
  }
  std::vector<double> pages;
  int asked = 0;
};

TEST_F(WhiteboardTest, ScrollToFollowsThePeerAndNamesThePage) {
  auto app = std::make_shared<PageListener>();
  board->setAppDelegate(app);
  board->setPageHeightRatio(1.5);
  // Offset y 3.0 times the view width of 200 gives 600; the page is 3.0 / 1.5 = 2.0.
  receive(from(kPeer).scrollTo({0, 3.0}, true));
  ASSERT_EQ(display->scrolls.size(), 1u);
  EXPECT_EQ(display->scrolls[0].offset, (ui::Point{0, 600}));
  EXPECT_TRUE(display->scrolls[0].animated);
  EXPECT_EQ(app->pages, std::vector<double>{2.0});
  // The menu follows the animation.
  EXPECT_EQ(display->popMenuUpdates, 0);
  // The menu is updated only once the 400 ms animation has run.
  rt.advance(400);
  EXPECT_EQ(display->popMenuUpdates, 1);

  // With a ratio of 0 the page is 0.0, and an unanimated scroll updates the menu at once, making
  // the count 2.
  board->setPageHeightRatio(0);
  receive(from(kPeer).scrollTo({0, 1.0}, false));
  EXPECT_EQ(app->pages.back(), 0.0);
  EXPECT_EQ(display->popMenuUpdates, 2);
  // A negative ratio is refused with a warning.
  board->setPageHeightRatio(-1);
  receive(from(kPeer).scrollTo({0, 1.0}, false));
  EXPECT_TRUE(warned("wb: invalid pageHeightRatio:-1.000000 < 0, *****"));
}

TEST_F(WhiteboardTest, MemberLeavingClearsItsTraces) {
  const ui::Point pts[] = {{0.1, 0.1}};
  // A First piece left open, plus a live laser pointer, both from the member who then leaves.
  receive(from(kPeer).strokePiece(1, 1, 1, 1, {}, pts, Piece::First));
  receive(from(kPeer).laserPiece(2, pts, std::nullopt, false));
  board->memberLeaved(kPeer);
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "wb: member leaved: 200"));
  EXPECT_FALSE(at(0).isChangingByOthers());
  EXPECT_EQ(at(0).status, TLKWhiteboardElementStatusCreating);  // what it streamed stays
  EXPECT_TRUE(board->peersLaser().empty());
}

TEST_F(WhiteboardTest, BoardIdRegistersWithTheDataEngineAndNicknamesAreCached) {
  // Board id 0 is refused, and wbid() stays 0.
  board->setWbid(0);
  EXPECT_TRUE(warned("wb: wbid should > 1 but is:0"));
  EXPECT_EQ(board->wbid(), 0);
  // Registering board id 1 adds the pinch gesture recognizer; moving to id 2 logs that 1 was still
  // registered, and the recognizer is gone.
  board->setWbid(1);
  EXPECT_TRUE(board->hasPinchGestureRecognizer());
  board->setWbid(2);
  EXPECT_TRUE(warned("wb: wbid 1 has been registered when set new wbid:2"));
  EXPECT_FALSE(board->hasPinchGestureRecognizer());

  auto app = std::make_shared<PageListener>();
  board->setAppDelegate(app);
  // Uid 7 is asked once and then cached; uid 8 has no name, falls back to "8", and is asked both
  // times, for 3 lookups in all.
  EXPECT_EQ(board->nickNameOfUid(7), "Ada");
  EXPECT_EQ(board->nickNameOfUid(7), "Ada");
  EXPECT_EQ(board->nickNameOfUid(8), "8");
  EXPECT_EQ(board->nickNameOfUid(8), "8");
  EXPECT_EQ(app->asked, 3);  // a found name is cached, a missing one is asked again
}

TEST_F(WhiteboardTest, SendingStacksUndoableCommandsAndKeepsOnlyTheirDictionary) {
  auto picture = from(kMe).picture(3, ui::Rect::make(0, 0, 1, 1), {9, 9});
  // The broadcast copy keeps the 9, 9 payload, while the stacked command has its data cleared.
  board->sendCommand(picture);
  ASSERT_EQ(sent->broadcast.size(), 1u);
  EXPECT_EQ(*sent->broadcast[0]->data, (std::vector<uint8_t>{9, 9}));  // it left with its payload
  EXPECT_FALSE(picture->data);
  EXPECT_EQ(board->commands(), std::vector<std::shared_ptr<TLKWhiteboardCommand>>{picture});
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "wb: sendCommand: " + *sent->broadcast[0]->toString(logger)));

  // The scroll and the reset sent to kPeer alone add nothing to the stack, so it still holds only
  // the picture.
  auto scroll = from(kMe).scrollTo({0, 1}, false);
  board->sendCommand(scroll);
  board->sendCommand(from(kMe).reset(), kPeer);
  EXPECT_EQ(board->commands().size(), 1u);
  ASSERT_EQ(sent->unicast.size(), 1u);
  EXPECT_EQ(sent->unicast[0].second, kPeer);
}

}  // namespace
}  // namespace tlk::test
