/*
 * Tests the loss rules: how the audio repeat factor of mixed sessions follows the loss rate, and
 * how per-session loss is averaged.
 */
#include "Audio/TLKJitterLossRules.h"

#include <gtest/gtest.h>

#include <vector>

namespace tlk {
namespace {

// The factor rises by one above 10 % up to 5, holds from 4 to 10 %, falls by one at 3 % or less
// down to 0, and resets without mixing.
TEST(JitterLossRulesTest, RepeatFactorFollowsTheLossRateOfMixedSessions) {
  const struct {
    bool mixing;
    int32_t factor, lossRate, expected;
  } cases[] = {
      {true, 0, 11, 1},  {true, 4, 50, 5}, {true, 5, 50, 5},  // rises above 10 %, up to 5
      {true, 3, 10, 3},  {true, 3, 4, 3},                     // 4..10 keeps it
      {true, 3, 3, 2},   {true, 1, 0, 0},  {true, 0, 0, 0},   // falls at 3 % or less
      {false, 4, 50, 0},                                      // not mixed: reset
  };
  for (const auto& c : cases) {
    int32_t factor = c.factor;
    EXPECT_EQ(updateAudioRepeatFactor(factor, c.mixing, c.lossRate), c.expected)
        << c.mixing << " " << c.factor << " " << c.lossRate;
    // The factor is updated in place as well as returned.
    EXPECT_EQ(factor, c.expected);
  }
}

TEST(JitterLossRulesTest, AverageLossCountsFivePerRepeatStep) {
  EXPECT_EQ(averageJitterLossRate({}), 0);
  const std::vector<TLKMixedSessionLoss> sessions{{10, 0}, {3, 2}, {0, 1}};
  // Each repeat step adds 5, so {3, 2} counts 13 and {0, 1} counts 5. The total is 28, and integer
  // division by 3 gives 9.
  EXPECT_EQ(averageJitterLossRate(sessions), (10 + 13 + 5) / 3);
}

}  // namespace
}  // namespace tlk
