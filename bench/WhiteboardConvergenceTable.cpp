// Runs the whiteboard convergence call over many seeds and prints how often, and in what, an editing
// member's board ends different from the watchers' (members apply their own commands first), and
// checks that the watchers always equal the board that applies the call-wide order.
//   tlk_wb_convergence [seeds]   (100 by default)
#include <cstdio>
#include <cstdlib>

#include "Data/WhiteboardCall.h"

namespace {

struct Row {
  int seeds = 0, watchersEqual = 0, editors = 0, identical = 0, stackingOnly = 0, undoDepth = 0, elements = 0;
};

Row measure(int editors, int seeds, bool undoRedo) {
  Row row;
  for (int seed = 1; seed <= seeds; ++seed) {
    tlk::test::WhiteboardCallOptions options{
        .seed = static_cast<uint64_t>(seed), .editors = editors, .undoRedo = undoRedo};
    const auto r = tlk::test::RunWhiteboardCall(options);
    ++row.seeds;
    row.watchersEqual +=
        r.watcherSnapshots[0] == r.watcherSnapshots[1] && r.watcherSnapshots[0] == r.referenceSnapshot;
    for (const auto& d : r.editors) {
      ++row.editors;
      row.identical += d.identical;
      row.stackingOnly += d.stacking && !d.elements;
      row.undoDepth += d.undoDepth;
      row.elements += d.elements;
    }
  }
  return row;
}

}  // namespace

int main(int argc, char** argv) {
  const int seeds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
  std::printf(
      "| mix | editors | seeds | watchers = call-wide order | editor boards | identical to watchers | "
      "stacking order only | undo/redo stacks differ | visible elements differ |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|\n");
  for (bool undoRedo : {true, false}) {
    for (int editors : {2, 5, 10}) {
      const Row r = measure(editors, seeds, undoRedo);
      const auto pct = [&](int n) { return 100.0 * n / r.editors; };
      std::printf("| %s | %d | %d | %d/%d | %d | %d (%.1f%%) | %d (%.1f%%) | %d (%.1f%%) | %d (%.1f%%) |\n",
                  undoRedo ? "full" : "no undo", editors, r.seeds, r.watchersEqual, r.seeds, r.editors,
                  r.identical, pct(r.identical), r.stackingOnly, pct(r.stackingOnly), r.undoDepth,
                  pct(r.undoDepth), r.elements, pct(r.elements));
      std::fflush(stdout);
    }
  }
  return 0;
}
