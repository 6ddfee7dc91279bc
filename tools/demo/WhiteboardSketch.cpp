/*
 * Drives a scripted whiteboard session in a lab call and renders the result. step is called once
 * per second. It opens a board for each member that has reached the in-call state, then lets one
 * member draw, in member order. Drawing sends commands through the member's data engine and also
 * applies them to the member's own board, so the drawer's board shows its own strokes. drawBoards
 * renders each opened board to SVG through SvgCanvas.
 */
#include "WhiteboardSketch.h"

#include <cmath>
#include <vector>

#include "AudioLab.h"
#include "Call/TLKCallConstants.h"
#include "Call/TLKCallManager.h"
#include "Data/TLKDataEngine.h"
#include "Data/TLKWhiteboard.h"
#include "Data/TLKWhiteboardCommand.h"
#include "Data/TLKWhiteboardCommandBuilder.h"
#include "Data/TLKWhiteboardElement.h"
#include "SvgCanvas.h"

namespace tlk::demo {

namespace {

constexpr int32_t kBoardId = 1;
// Board coordinates cover an 800-wide view; drawings are made at half size, 400×300.
constexpr double kViewWidth = 800, kPageHeight = 600;
constexpr double kDrawingScale = 0.5;
// Ink colours, picked by member index and reused after eight members.
constexpr uint32_t kInks[] = {0xFF1F77B4, 0xFFD62728, 0xFF2CA02C, 0xFFFF7F0E,
                              0xFF9467BD, 0xFF8C564B, 0xFFE377C2, 0xFF17BECF};

}  // namespace

WhiteboardSketch::WhiteboardSketch(lab::AudioLab& lab) : lab_(lab) {}

WhiteboardSketch::~WhiteboardSketch() = default;

void WhiteboardSketch::step(int second) {
  auto& members = lab_.members();
  for (size_t i = 0; i < members.size(); ++i) {
    auto& member = *members[i];
    // A board is opened once per member, in the first second that member is in the call.
    if (member.manager->currentCallState() != TLKCallStateIncall || boards_.count(member.uid())) continue;
    boards_[member.uid()] = TLKWhiteboard::create({.runtime = &lab_.world().runtime(),
                                                   .logger = &member.kit.service().logger(),
                                                   .dataEngine = member.dataEngine,
                                                   .tmpPath = member.kit.documents() / "board",
                                                   .viewWidth = kViewWidth},
                                                  kBoardId);
  }
  // Turns start at second 1, one member after the other.
  const size_t turn = size_t(second - 1);
  if (second >= 1 && turn < members.size() && boards_.count(members[turn]->uid())) draw(turn);
}

void WhiteboardSketch::draw(size_t index) {
  auto& member = *lab_.members()[index];
  TLKWhiteboard& board = *boards_.at(member.uid());
  // Each pen() call bumps ts, so every command gets a later timestamp than the one before.
  int64_t ts = lab_.world().runtime().clock().wallMs();
  auto pen = [&] { return TLKWhiteboardCommandBuilder{++ts, kBoardId, member.uid()}; };
  auto send = [&](const std::shared_ptr<TLKWhiteboardCommand>& command) {
    member.dataEngine->sendCommand(board, *command);
    // The command is sent and also applied to the drawer's own board.
    board.receiveCommand(command);
  };
  using Piece = TLKWhiteboardCommandBuilder::Piece;
  // One row per member, in fractions of the board: index 0 sits at 0.08 and index 2 at 0.24.
  const double row = 0.08 + 0.08 * double(index);
  std::vector<ui::Point> wave;
  // 25 points spread across 0.05..0.95, with a small sine offset shifted per member.
  for (int k = 0; k <= 24; ++k) {
    const double x = 0.05 + 0.9 * k / 24;
    wave.push_back({x, row + 0.02 * std::sin(k * 0.8 + double(index))});
  }
  const uint32_t ink = kInks[index % std::size(kInks)];
  const ui::Rect area = ui::Rect::make(0.05, row - 0.02, 0.9, 0.04);
  const std::span<const ui::Point> points(wave);
  auto first =
      pen().strokePiece(TLKWhiteboardElementTypeDoodle, 1, ink, 4, area, points.first(12), Piece::First);
  send(first);
  send(pen().strokePiece(TLKWhiteboardElementTypeDoodle, 1, ink, 4, area, points.subspan(12), Piece::Last,
                         first->timestamp()));
  const ui::Rect textArea = ui::Rect::make(0.05, row + 0.025, 0.2, 0.03);
  // The label also goes out in two pieces, "member " and then the uid, and the second carries the
  // first's timestamp.
  auto text = pen().textPiece(2, 0xFF000000, 14, textArea, "member ", false, Piece::First);
  send(text);
  send(pen().textPiece(2, 0xFF000000, 14, textArea, std::to_string(member.uid()), true, Piece::Last,
                       text->timestamp()));
}

std::map<int64_t, std::string> WhiteboardSketch::drawBoards() const {
  std::map<int64_t, std::string> drawings;
  for (const auto& [uid, board] : boards_) {
    SvgCanvas canvas(kViewWidth * kDrawingScale, kPageHeight * kDrawingScale);
    ui::GraphicsContext& g = canvas.context();
    // Filled white in canvas units before scaling, covering the whole 400×300.
    g.fillRect(ui::Rect::make(0, 0, kViewWidth * kDrawingScale, kPageHeight * kDrawingScale),
               ui::Color::white());
    // Elements then draw in the 800×600 page space and come out at half size.
    g.scaleBy(kDrawingScale, kDrawingScale);
    const ui::Rect page = ui::Rect::make(0, 0, kViewWidth, kPageHeight);
    for (const auto& element : board->elements()) element->renderToCurrentContextInRect(g, page);
    drawings[uid] = canvas.finish();
  }
  return drawings;
}

}  // namespace tlk::demo
