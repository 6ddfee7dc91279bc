/*
 * Tests the accumulator in each of its four configurations: int or double samples, with or without
 * the 90/95/99 quantiles. It accepts samples only of its configured kind and tracks count, min,
 * max and average exactly. The median and optional quantiles are estimates checked within a
 * tolerance. clean() resets the statistics but keeps the kind and quantile settings, and every
 * test loops over kVariants and tags failures with the variant's name.
 */
#include "CallQualityReport/Models/Common/PXMetrixItemHistoryAccumulator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace tlk {
namespace {

// Describes one configuration; name() labels the assertion messages.
struct Variant {
  bool isInt;
  bool quantile;
  std::string name() const {
    return std::string(isInt ? "int" : "double") + (quantile ? " with quantiles" : "");
  }
};
constexpr Variant kVariants[] = {{true, false}, {true, true}, {false, false}, {false, true}};

// 1..1000 in a scrambled order (7919 is prime to 1000, so every value comes exactly once).
template <typename Add>
void addOneToThousand(Add add) {
  // Each value comes once. For example, i=0 gives 1, i=1 gives 7919%1000+1 = 920, and i=2 gives
  // 15838%1000+1 = 839.
  for (int i = 0; i < 1000; ++i) add((i * 7919) % 1000 + 1);
}

// Min starts at the type's largest value and max at its most negative, so the first sample
// replaces both. The getters of the other kind stay 0.
TEST(PXMetrixItemHistoryAccumulatorTest, StartsEmptyWithExtremesOfTheSampleKind) {
  for (const Variant& v : kVariants) {
    PXMetrixItemHistoryAccumulator acc(v.isInt, v.quantile);
    EXPECT_EQ(acc.count(), 0) << v.name();
    EXPECT_EQ(acc.has_other_quantitle(), v.quantile) << v.name();
    if (v.isInt) {
      EXPECT_EQ(acc.min_int(), std::numeric_limits<int32_t>::max()) << v.name();
      EXPECT_EQ(acc.max_int(), std::numeric_limits<int32_t>::min()) << v.name();
      EXPECT_EQ(acc.min_double(), 0) << v.name();
      EXPECT_EQ(acc.max_double(), 0) << v.name();
    } else {
      EXPECT_EQ(acc.min_double(), std::numeric_limits<double>::max()) << v.name();
      EXPECT_EQ(acc.max_double(), -std::numeric_limits<double>::max()) << v.name();
      EXPECT_EQ(acc.min_int(), 0) << v.name();
      EXPECT_EQ(acc.max_int(), 0) << v.name();
    }
  }
}

TEST(PXMetrixItemHistoryAccumulatorTest, SamplesOfTheOtherKindAreIgnored) {
  for (const Variant& v : kVariants) {
    PXMetrixItemHistoryAccumulator acc(v.isInt, v.quantile);
    if (v.isInt) {
      // A sample of the wrong kind must leave both count and max at their initial values.
      acc.add_double(3.5);
    } else {
      acc.add_int(3);
    }
    EXPECT_EQ(acc.count(), 0) << v.name();
    EXPECT_EQ(v.isInt ? acc.max_int() : acc.max_double(),
              v.isInt ? std::numeric_limits<int32_t>::min() : -std::numeric_limits<double>::max())
        << v.name();
  }
}

TEST(PXMetrixItemHistoryAccumulatorTest, RunningStatisticsMatchTheExactOnes) {
  for (const Variant& v : kVariants) {
    PXMetrixItemHistoryAccumulator acc(v.isInt, v.quantile);
    addOneToThousand([&](int x) {
      acc.add_int(x);
      // Feeding every value through both adders checks that the accumulator takes only its own
      // kind: the count must end at 1000, not 2000.
      acc.add_double(x);  // exactly one of the two is taken
    });
    EXPECT_EQ(acc.count(), 1000) << v.name();
    EXPECT_EQ(v.isInt ? acc.min_int() : acc.min_double(), 1) << v.name();
    EXPECT_EQ(v.isInt ? acc.max_int() : acc.max_double(), 1000) << v.name();
    // The mean of 1..1000 is 1001/2 = 500.5, and it must be exact.
    EXPECT_DOUBLE_EQ(acc.avg(), 500.5) << v.name();
    // P-square estimates: within 2 % of the range.
    EXPECT_NEAR(acc.median(), 500.5, 20) << v.name();
    if (v.quantile) {
      EXPECT_NEAR(acc.quantile_90(), 900, 20) << v.name();
      EXPECT_NEAR(acc.quantile_95(), 950, 20) << v.name();
      EXPECT_NEAR(acc.quantile_99(), 990, 20) << v.name();
    } else {
      // Without the extra quantiles, their getters report 0.
      EXPECT_EQ(acc.quantile_90(), 0) << v.name();
      EXPECT_EQ(acc.quantile_95(), 0) << v.name();
      EXPECT_EQ(acc.quantile_99(), 0) << v.name();
    }
  }
}

// The sum is 3·(2^31−1) + (2^31−5), about 8.6e9, which overflows int32. The expected mean is
// (4·(2^31−1) − 4)/4 = 2^31−2.
TEST(PXMetrixItemHistoryAccumulatorTest, IntegerAverageSurvivesSumsBeyond32Bits) {
  PXMetrixItemHistoryAccumulator acc(true, false);
  for (int i = 0; i < 3; ++i) acc.add_int(std::numeric_limits<int32_t>::max());
  acc.add_int(std::numeric_limits<int32_t>::max() - 4);
  EXPECT_DOUBLE_EQ(acc.avg(), std::numeric_limits<int32_t>::max() - 1.0);
}

TEST(PXMetrixItemHistoryAccumulatorTest, CleanReturnsToTheInitialStateWithTheSameSettings) {
  PXMetrixItemHistoryAccumulator acc(false, true);
  addOneToThousand([&](int x) { acc.add_double(x); });
  acc.clean();
  EXPECT_EQ(acc.count(), 0);
  EXPECT_EQ(acc.min_double(), std::numeric_limits<double>::max());
  // The double kind and the quantile setting outlive clean().
  EXPECT_TRUE(acc.has_other_quantitle());
  EXPECT_FALSE(acc.isInt());
  acc.add_double(7);
  EXPECT_EQ(acc.count(), 1);
  EXPECT_EQ(acc.min_double(), 7);
  EXPECT_EQ(acc.max_double(), 7);
  // After one sample of 7, min, max and average are all 7, so no stale value is left from before
  // clean().
  EXPECT_EQ(acc.avg(), 7);
}

}  // namespace
}  // namespace tlk
