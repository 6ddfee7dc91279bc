#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Transport/Sim/SimLink.h"

namespace tlk::test {

// A call on the simulated network in which `editors` members edit one board at the same time, each
// with a seeded random stream of commands that it applies to its own board first, and `watchers`
// members only receive.
struct WhiteboardCallOptions {
  uint64_t seed = 1;
  int editors = 2;
  int watchers = 2;
  int actionsPerEditor = 40;
  bool undoRedo = true;
  // Whether members edit each other's elements. Two members editing one element at once is where a
  // member that applies its own command first can end differently from the call-wide order.
  bool editOthersElements = true;
  sim::LinkConditions link{
      .delayMs = 30, .jitterMs = 12, .reorder = true, .lossRate = 0.05, .duplicateRate = 0.03};
};

struct WhiteboardCallResult {
  std::vector<std::string> watcherSnapshots;
  // The board that applied the relay's call-wide order directly.
  std::string referenceSnapshot;
  size_t commands = 0;  // in the call-wide order

  // How an editing member's board ends compared with the first watcher's.
  struct EditorDifference {
    bool identical = false;
    bool elements = false;   // the visible elements differ
    bool stacking = false;   // same visible elements in another order
    bool undoDepth = false;  // the undo or redo stack differs
  };
  std::vector<EditorDifference> editors;
};

WhiteboardCallResult RunWhiteboardCall(const WhiteboardCallOptions& options);

}  // namespace tlk::test
