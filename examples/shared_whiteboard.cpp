// Two clients in a call share a whiteboard: Alice draws a stroke and writes a text, Bob's board
// receives both, and each prints what its board holds.
#include <tlkit.h>
#include <cstdio>
#include <utility>
#include <vector>

#include "Data/TLKWhiteboardCommand.h"
#include "Data/TLKWhiteboardCommandBuilder.h"
#include "Data/TLKWhiteboardElement.h"
#include "Transport/Sim/SimScenario.h"

using namespace tlk;

namespace {

std::shared_ptr<TLKWhiteboard> openBoard(TLKit& client, sim::SimScenario& world) {
  return TLKWhiteboard::create({.runtime = &world.runtime(),
                                .logger = &client.service().logger(),
                                .dataEngine = client.dataEngine(),
                                .tmpPath = client.documents() / "board",
                                .viewWidth = 800},
                               /*wbid*/ 1);
}

// A member's own change: sent on the call's data channel, and applied to its own board exactly as
// the other members apply it.
void draw(TLKit& client, TLKWhiteboard& board, const std::shared_ptr<TLKWhiteboardCommand>& command) {
  client.dataEngine()->sendCommand(board, *command);
  board.receiveCommand(command);
}

void print(const char* name, const TLKWhiteboard& board) {
  std::printf("%s's board holds %zu elements:\n", name, board.elements().size());
  for (const auto& element : board.elements())
    std::printf("  element %d of %lld, type %d\n", element->eid, static_cast<long long>(element->uid),
                element->type);
}

}  // namespace

int main(int argc, char** argv) {
  // Alice's sound card and camera may be real ones (--audio-device=, --camera=); the others' stay virtual.
  TLKitOptions aliceOptions;
  if (!deviceOptionsFromCommandLine(argc, argv, aliceOptions)) return 2;

  sim::SimScenario world(5);
  aliceOptions.service = world.client(1001).sdwan.get();
  TLKit alice(std::move(aliceOptions));
  TLKit bob({.service = world.client(1002).sdwan.get()});

  alice.callManager().callOneOne(1002, 1, {});
  world.runFor(1);
  bob.callManager().accept();
  world.runFor(2);

  auto aliceBoard = openBoard(alice, world);
  auto bobBoard = openBoard(bob, world);
  // Each piece of a stroke or text is a command with its own time; the later pieces name the first.
  int64_t ts = world.runtime().clock().wallMs();
  auto pen = [&] { return TLKWhiteboardCommandBuilder{++ts, /*wbid*/ 1, /*uid*/ 1001}; };
  using Piece = TLKWhiteboardCommandBuilder::Piece;
  const std::vector<ui::Point> start{{0.1, 0.1}, {0.2, 0.15}}, end{{0.3, 0.12}};
  auto stroke = pen().strokePiece(TLKWhiteboardElementTypeDoodle, /*eid*/ 1, 0xFF0000FF, 3,
                                  ui::Rect::make(0.1, 0.1, 0.1, 0.05), start, Piece::First);
  draw(alice, *aliceBoard, stroke);
  draw(alice, *aliceBoard,
       pen().strokePiece(TLKWhiteboardElementTypeDoodle, 1, 0xFF0000FF, 3,
                         ui::Rect::make(0.1, 0.1, 0.2, 0.05), end, Piece::Last, stroke->timestamp()));
  auto text = pen().textPiece(/*eid*/ 2, 0xFF000000, 20, ui::Rect::make(0.2, 0.3, 0.1, 0.03), "hello", false,
                              Piece::First);
  draw(alice, *aliceBoard, text);
  draw(alice, *aliceBoard,
       pen().textPiece(2, 0xFF000000, 20, ui::Rect::make(0.2, 0.3, 0.2, 0.03), ", world", true, Piece::Last,
                       text->timestamp()));
  world.runFor(1);

  print("alice", *aliceBoard);
  print("bob", *bobBoard);
  const bool same = aliceBoard->elements().size() == bobBoard->elements().size();
  alice.callManager().hangup();
  world.runFor(1);
  return same ? 0 : 1;
}
