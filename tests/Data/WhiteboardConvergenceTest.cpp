// Boards converge: members that apply the same commands in the same order end equal. The data
// channel gives every member the call-wide order, so the watchers' boards must equal each other
// and the board that applies that order directly, whatever the links do.
#include <gtest/gtest.h>

#include <cstdlib>

#include "Data/WhiteboardCall.h"

namespace tlk::test {
namespace {

// Seeds per configuration; WB_CONVERGENCE_SEEDS raises it (the table of 100 seeds comes from the
// tlk_wb_convergence program).
int seedCount() {
  if (const char* v = std::getenv("WB_CONVERGENCE_SEEDS")) return std::max(1, std::atoi(v));
  return 3;
}

class ConvergenceTest : public ::testing::TestWithParam<int> {};

TEST_P(ConvergenceTest, WatchersEqualEachOtherAndTheCallWideOrder) {
  for (int seed = 1; seed <= seedCount(); ++seed) {
    WhiteboardCallOptions options{.seed = static_cast<uint64_t>(seed), .editors = GetParam()};
    const auto result = RunWhiteboardCall(options);
    ASSERT_GT(result.commands, 50u * GetParam());
    ASSERT_EQ(result.watcherSnapshots.size(), 2u);
    EXPECT_EQ(result.watcherSnapshots[0], result.watcherSnapshots[1]) << "seed " << seed;
    EXPECT_EQ(result.watcherSnapshots[0], result.referenceSnapshot) << "seed " << seed;
  }
}

// Members that apply their own commands first may end differently where two of them edit one element
// at once (see LocalFirstTest); with that and undo left out, every editor sees the watchers' elements.
TEST_P(ConvergenceTest, WithoutUndoOrSharedElementsEveryEditorSeesTheWatchersElements) {
  for (int seed = 1; seed <= seedCount(); ++seed) {
    WhiteboardCallOptions options{.seed = static_cast<uint64_t>(seed),
                                  .editors = GetParam(),
                                  .undoRedo = false,
                                  .editOthersElements = false};
    const auto result = RunWhiteboardCall(options);
    EXPECT_EQ(result.watcherSnapshots[0], result.referenceSnapshot) << "seed " << seed;
    for (size_t i = 0; i < result.editors.size(); ++i) {
      EXPECT_FALSE(result.editors[i].elements) << "seed " << seed << " editor " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Editors, ConvergenceTest, ::testing::Values(2, 5, 10));

}  // namespace
}  // namespace tlk::test
