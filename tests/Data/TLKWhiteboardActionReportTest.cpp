// The action report's streams of types and the selection menu's buttons and place.
#include <gtest/gtest.h>

#include "Data/ElementSamples.h"
#include "Data/TLKWhiteboardActionReport.h"
#include "Data/TLKWhiteboardElementPopMenus.h"
#include "Data/WhiteboardFixture.h"
#include "Runtime/Dict.h"

namespace tlk::test {
namespace {

// Keeps only the action type of each report, in the order the reports arrive.
class Reports : public TLKWhiteboardActionReportDelegate {
 public:
  void actionReport(TLKWhiteboard*, const TLKWhiteboardActionReportInfo& info) override {
    types.push_back(info.actionType);
  }
  std::vector<int32_t> types;
};

class ActionReportTest : public WhiteboardTest {
 protected:
  void SetUp() override {
    WhiteboardTest::SetUp();
    // Tests in this fixture read the reports raised by the board's own report object.
    board->actionReport().setDelegate(reports);
  }
  std::shared_ptr<Reports> reports = std::make_shared<Reports>();
};

TEST_F(ActionReportTest, StreamsReportStartGoOnAndEndOnce) {
  // An editMove for one element with either a new point (a move) or a new rect (a resize), tagged
  // with the given touch value.
  auto edit = [](TLKWhiteboardCommandBuilder b, const char* touch, bool resize) {
    auto c =
        b.editMove(1, {{kPeer, 1, resize ? std::nullopt : std::optional<ui::Point>({0.1, 0.1}),
                        resize ? std::optional<ui::Rect>(ui::Rect::make(0, 0, 1, 1)) : std::nullopt, false}});
    c->dict()[wbkey::kTouch] = touch;
    return c;
  };
  struct Case {
    const char* name;
    std::function<std::vector<std::shared_ptr<TLKWhiteboardCommand>>()> commands;
    std::vector<int32_t> expected;
  };
  const ui::Point p[] = {{0.1, 0.1}};
  const Case cases[] = {
      {"stroke of four pieces, then another",
       [&]() {
         std::vector<std::shared_ptr<TLKWhiteboardCommand>> out;
         // Each stroke reports once at its first piece, once at its first middle piece and once at
         // its last piece, so the second middle piece adds nothing.
         for (int s = 0; s < 2; ++s) {
           out.push_back(from(kPeer).strokePiece(1, s, 1, 1, {}, p, Piece::First));
           out.push_back(from(kPeer).strokePiece(1, s, 1, 1, {}, p, Piece::Middle));
           out.push_back(from(kPeer).strokePiece(1, s, 1, 1, {}, p, Piece::Middle));
           out.push_back(from(kPeer).strokePiece(1, s, 1, 1, {}, p, Piece::Last, 1));
         }
         return out;
       },
       {1, 2, 3, 1, 2, 3}},
      {"picture keeps the last type",
       [&]() {
         // The picture alone reports 16, and the first piece that follows still reports 1.
         return std::vector{from(kPeer).picture(1, {}, {}),
                            from(kPeer).strokePiece(1, 2, 1, 1, {}, p, Piece::First)};
       },
       {16, 1}},
      {"scroll",
       [this]() {
         // Four scrolls give three reports: one for the first scroll, one for the first follow-up
         // and one for the scroll whose flag is true; the third scroll adds nothing.
         return std::vector{from(kPeer).scrollTo({0, 1}, false), from(kPeer).scrollTo({0, 2}, false),
                            from(kPeer).scrollTo({0, 3}, false), from(kPeer).scrollTo({0, 3}, true)};
       },
       {13, 14, 15}},
      {"move",
       [&]() {
         // Began, two moves and end give 7, 8, 9; the second move reports nothing.
         return std::vector{from(kPeer).editBegan({{1, kPeer, 0}}), edit(from(kPeer), "move", false),
                            edit(from(kPeer), "move", false), from(kPeer).editEnd(1, false)};
       },
       {7, 8, 9}},
      {"resize",
       [&]() {
         // With resize moves the sequence becomes 7, 11, 12, 9: the first resize and the first
         // follow-up report, and the third resize is silent.
         return std::vector{from(kPeer).editBegan({{1, kPeer, 0}}), edit(from(kPeer), "move", true),
                            edit(from(kPeer), "move", true), edit(from(kPeer), "move", true),
                            from(kPeer).editEnd(1, false)};
       },
       {7, 11, 12, 9}},
      {"menu operations",
       [this]() {
         const std::vector<TLKWhiteboardVersionRef> r = {{1, kPeer, 0}};
         // Each of these twelve one-shot commands reports exactly one type, in the order listed.
         return std::vector{from(kPeer).lock(r, true),
                            from(kPeer).lock(r, false),
                            from(kPeer).restack(r, true),
                            from(kPeer).restack(r, false),
                            from(kPeer).rotate(r, {}),
                            from(kPeer).combine(2, {}, r),
                            from(kPeer).decombine(2, {}, r),
                            from(kPeer).paste(3, {}, r, 0.03),
                            from(kPeer).erase(r),
                            from(kPeer).undo(kPeer, 1),
                            from(kPeer).redo(kPeer, 1),
                            from(kPeer).reset()};
       },
       {22, 23, 24, 25, 31, 32, 33, 10, 17, 18, 19, 26}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new report object, so stream state left by one case cannot affect the next.
    auto report = std::make_shared<TLKWhiteboardActionReport>(&logger);
    reports->types.clear();
    report->setDelegate(reports);
    for (const auto& command : c.commands()) report->handleCommnd(*command, 0);
    EXPECT_EQ(reports->types, c.expected);
  }
}

TEST_F(ActionReportTest, UnexpectedEoeWarnsAndSelectionChangesReport) {
  TLKWhiteboardActionReport report(&logger);
  report.setDelegate(reports);
  const ui::Point p[] = {{0.1, 0.1}};
  report.handleCommnd(*from(kPeer).strokePiece(1, 1, 1, 1, {}, p, Piece::First), 0);
  auto odd = from(kPeer).strokePiece(1, 1, 1, 1, {}, p, Piece::Middle);
  // An eoe of 5 on a middle piece does not fit the open stroke; it is logged with the element type
  // and raises no further report.
  odd->setEoe(5);
  report.handleCommnd(*odd, 0);
  EXPECT_TRUE(warned("whiteboard action report lost eoe 5 etype 1"));
  EXPECT_EQ(reports->types, std::vector<int32_t>{1});

  reports->types.clear();
  auto a = makeElement(1), b = makeElement(1);
  a->eid = 1;
  b->eid = 2;
  // Each call is compared with the previous selection: an added element reports 5 and a dropped
  // one 6. So {a}, {a,b}, {b}, {}, {} give 5, 5, 6, 6, and the repeated empty set gives nothing.
  report.checkElementSelectOrUnSelect({a});
  report.checkElementSelectOrUnSelect({a, b});
  report.checkElementSelectOrUnSelect({b});
  report.checkElementSelectOrUnSelect({});
  report.checkElementSelectOrUnSelect({});
  EXPECT_EQ(reports->types, (std::vector<int32_t>{5, 5, 6, 6}));
}

TEST_F(ActionReportTest, LocalStrokeReportsStartGoOnAndEnd) {
  // A touch-down at (10, 10), then nine moves 30 ms apart stepping 5 points right, then a lift;
  // the local stroke reports the same three stages as a remote one.
  for (int i = 0; i < 10; ++i) {
    if (i == 0) {
      board->touchesBegan({ui::Touch{{10, 10}}});
    } else {
      rt.advance(30);
      board->touchesMoved({ui::Touch{{10.0 + i * 5, 10}}});
    }
  }
  board->touchesEnded({});
  EXPECT_EQ(reports->types, (std::vector<int32_t>{1, 2, 3}));
}

class PopMenuTest : public WhiteboardTest {
 protected:
  // The board holds its menu through a base type, and the cast treats it as the element pop-menu
  // type.
  TLKWhiteboardElementPopMenus& menu() {
    return static_cast<TLKWhiteboardElementPopMenus&>(*board->popMenu());
  }
  // Titles of the visible buttons in button order, which is what the expectations compare.
  std::vector<std::string> shownTitles() {
    std::vector<std::string> out;
    for (const auto& b : menu().buttons()) {
      if (!b->isHidden()) out.push_back(b->title());
    }
    return out;
  }
  void add(int32_t type, int32_t eid, ui::Rect rect) {
    auto e = makeElement(type);
    e->eid = eid;
    e->rect = rect;
    // setElements takes the whole list, so the new element is appended to a copy of the current
    // elements.
    board->setElements([&] {
      auto all = board->elements().all();
      all.push_back(e);
      return all;
    }());
  }
};

TEST_F(PopMenuTest, ButtonsFollowTheSelection) {
  ASSERT_TRUE(board->popMenu());
  EXPECT_TRUE(board->popMenu()->isHidden());
  add(TLKWhiteboardElementTypeImage, 1, ui::Rect::make(0.1, 0.1, 0.2, 0.2));
  // A selected, locked picture gets five buttons.
  board->elements()[0]->lockStatus = 1;
  board->mySelectedElements() = {board->elements()[0]};
  board->updatePopMenu();
  EXPECT_FALSE(board->popMenu()->isHidden());
  EXPECT_EQ(shownTitles(), (std::vector<std::string>{"解锁", "拷贝", "删除", "左转", "右转"}));
  // The width grows by 70 per shown button, plus 10: 5 × 70 + 10 = 360.
  EXPECT_EQ(board->popMenu()->frame().width(), 5 * 70 + 10);
  board->copySelectedElement();
  // After a copy the menu shows one more button.
  EXPECT_EQ(shownTitles(), (std::vector<std::string>{"解锁", "拷贝", "粘贴", "删除", "左转", "右转"}));

  // Near the bottom edge the menu stands 60 points above the selection.
  board->elements()[0]->rect = ui::Rect::make(0.3, 0.8, 0.2, 0.15);
  board->updatePopMenu();
  // The selection's top edge is at 160 points here, so the menu's top is at 100.
  EXPECT_DOUBLE_EQ(board->popMenu()->frame().y(), 160 - 60);

  // Only what the application allows.
  board->popMenu()->setAllowPopMenus(TLKWhiteboardElementPopMenus::kPaste);
  // setAllowPopMenus takes a mask: kPaste alone leaves one button, and -1 below allows every
  // button again.
  board->updatePopMenu();
  EXPECT_EQ(shownTitles(), std::vector<std::string>{"粘贴"});

  // A button calls its operation.
  board->popMenu()->setAllowPopMenus(-1);
  board->updatePopMenu();
  const ui::Rect unlock = menu().button(TLKWhiteboardElementPopMenus::kUnlock)->frame();
  // Tapping the centre of the unlock button's frame runs its operation, which logs a line and
  // unlocks the element.
  menu().touchUpInside(unlock.center());
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "btnUnlock pressed"));
  EXPECT_EQ(board->elements().all().back()->lockStatus, 0);
  // For 3 the callback receives no button.
  menu().configurePopMenusItem(3, [](ui::Button* b) { EXPECT_EQ(b, nullptr); });
}

TEST_F(PopMenuTest, StackingButtonsDependOnPlace) {
  add(TLKWhiteboardElementTypeDoodle, 1, ui::Rect::make(0.1, 0.1, 0.1, 0.1));
  board->mySelectedElements() = {board->elements()[0]};
  board->updatePopMenu();
  // With only one element, no stacking button is shown.
  EXPECT_EQ(shownTitles(), (std::vector<std::string>{"锁定", "拷贝", "删除"}));
  add(TLKWhiteboardElementTypeDoodle, 2, ui::Rect::make(0.3, 0.1, 0.1, 0.1));
  board->mySelectedElements() = {board->elements()[0]};
  board->updatePopMenu();
  // Once there are two elements, each selection shows exactly one stacking button, and which one
  // depends on the element's position in the list.
  EXPECT_EQ(shownTitles(), (std::vector<std::string>{"锁定", "置顶", "拷贝", "删除"}));
  board->mySelectedElements() = {board->elements()[1]};
  board->updatePopMenu();
  EXPECT_EQ(shownTitles(), (std::vector<std::string>{"锁定", "置底", "拷贝", "删除"}));
  board->mySelectedElements() = {};
  board->updatePopMenu();
  EXPECT_TRUE(board->popMenu()->isHidden());
}

}  // namespace
}  // namespace tlk::test
