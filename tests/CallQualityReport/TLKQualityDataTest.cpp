/*
 * Checks the statistics of quality samples. Up to five samples are kept exactly; from the sixth on
 * they move to a running accumulator whose median is an estimate. A negative sample is dropped and
 * only sets min to the -1 marker, and NaN counts as 0. Published values are rounded to five
 * decimals by safeToFloat, whatever the C locale. Also checks the dictionary and text forms and
 * the accumulator that keeps every value.
 */
#include "CallQualityReport/Models/Common/TLKQualityData.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "Transport/MetrixAccumulator.h"

namespace tlk {
namespace {

// Expected min, max, average and total of one case.
struct Expected {
  float min, max, average, total;
};

void expectStatistics(const TLKQualityData& q, Expected e, const std::string& what) {
  EXPECT_EQ(q.min(), e.min) << what;
  EXPECT_EQ(q.max(), e.max) << what;
  EXPECT_EQ(q.average(), e.average) << what;
  EXPECT_EQ(q.total(), e.total) << what;
}

// For 1 to 6 the running phase reports a median of 3 where the exact median would be 3.5. 7 / 6 =
// 1.1666… publishes as 1.16667, and with NaN and 4 the average is (0 + 4) / 2 = 2.
TEST(TLKQualityDataTest, StatisticsInTheExactAndTheRunningPhase) {
  const struct {
    const char* name;
    std::initializer_list<double> samples;
    Expected expected;
    float median;
  } cases[] = {
      {"no sample", {}, {0, 0, 0, 0}, 0},
      {"five samples held exactly", {5, 1, 4, 2, 3}, {1, 5, 3, 15}, 3},
      {"even count, exact median", {4, 1, 3, 2}, {1, 4, 2.5f, 10}, 2.5f},
      {"the sixth sample moves them to the accumulator", {1, 2, 3, 4, 5, 6}, {1, 6, 3.5f, 21}, 3},
      {"a negative sample marks min and is dropped", {-3, 10}, {-1, 10, 10, 10}, 10},
      {"negative in the running phase", {1, 2, 3, 4, 5, 6, -0.5}, {-1, 6, 3.5f, 21}, 3},
      {"NaN counts as 0", {NAN, 4}, {0, 4, 2, 4}, 2},
      {"published values have five decimals", {1, 1, 1, 1, 1, 2}, {1, 2, 1.16667f, 7}, 1},
  };
  for (const auto& c : cases) {
    // A fresh statistic per case, fed through addDoubleData.
    TLKQualityData q;
    for (double s : c.samples) q.addDoubleData(s);
    expectStatistics(q, c.expected, c.name);
    EXPECT_EQ(q.median(), c.median) << c.name;
  }
}

TEST(TLKQualityDataTest, RunningMedianFollowsManySamples) {
  TLKQualityData q;
  // 7919 shares no factor with 1001, so (i × 7919) mod 1001 visits 0 to 1000 once each in
  // scrambled order, giving sum 500500 and average 500. The running median is only checked to
  // within 20.
  for (int i = 0; i < 1001; ++i) q.addDoubleData((i * 7919) % 1001);
  expectStatistics(q, {0, 1000, 500, 500500}, "0..1000");
  EXPECT_NEAR(q.median(), 500, 20);
}

// Statistics are written as JSON floats, with the average rounded to 1.66667 for 5 / 3.
TEST(TLKQualityDataTest, DictionaryCarriesTheRoundedValues) {
  TLKQualityData q;
  for (double s : {1.0, 2.0, 2.0}) q.addDoubleData(s);
  EXPECT_EQ(q.toDictionary().dump(), R"({"min":1.0,"max":2.0,"average":1.66667,"total":5.0,"median":2.0})");

  // Once a negative sample marks min, min is written as the integer -1 rather than as a float.
  q.addDoubleData(-1);
  const Dict marked = q.toDictionary();
  ASSERT_TRUE(marked["min"].is_number_integer());
  EXPECT_EQ(marked["min"].get<int>(), -1);

  EXPECT_EQ(TLKQualityData().toDictionary().dump(),
            R"({"min":0.0,"max":0.0,"average":0.0,"total":0.0,"median":0.0})");
}

TEST(TLKQualityDataTest, DescriptionListsTheStatistics) {
  TLKQualityData q;
  for (double s : {1.0, 2.0}) q.addDoubleData(s);
  EXPECT_EQ(q.description(), "min:1,max:2,total:3,median:1.5.average:1.5");
}

// Rounds to the nearest fifth decimal: 0.000004 becomes 0, a value beyond float range becomes
// infinity, and NaN stays NaN.
TEST(TLKQualityDataTest, SafeToFloatRoundsToFiveDecimals) {
  const struct {
    double in;
    float out;
  } cases[] = {
      {1.234564, 1.23456f}, {1.234566, 1.23457f}, {-2.5, -2.5f},
      {1e10, 1e10f},        {0.000004, 0},        {1e300, INFINITY},
  };
  for (const auto& c : cases) EXPECT_EQ(safeToFloat(c.in), c.out) << c.in;
  EXPECT_TRUE(std::isnan(safeToFloat(NAN)));
}

// A locale whose decimal separator is a comma: one installed on the machine, or the one the build
// compiled next to this test.
bool useCommaLocale() {
#ifdef TLK_TEST_LOCPATH
  // When the build provides a locale directory, LOCPATH points glibc at it before the names are
  // tried.
  setenv("LOCPATH", TLK_TEST_LOCPATH, 1);
#endif
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
    // setlocale returns null for a locale that is not installed, and a locale that is found must
    // also print 1.5 as 1,5 to count.
    if (std::setlocale(LC_NUMERIC, name)) {
      char text[16];
      std::snprintf(text, sizeof text, "%.1f", 1.5);
      if (std::string(text) == "1,5") return true;
    }
  }
  return false;
}

TEST(TLKQualityDataTest, RoundingDoesNotDependOnTheLocale) {
  if (!useCommaLocale()) GTEST_SKIP() << "no locale with a decimal comma available";
  // All values are computed while the comma locale is active.
  TLKQualityData q;
  for (double s : {1.25, 2.0}) q.addDoubleData(s);
  const float average = q.average();
  const std::string dict = q.toDictionary().dump();
  const float rounded = safeToFloat(0.123456);
  // Restored before the expectations, which do not abort on failure, so the comma locale never
  // outlives this test.
  std::setlocale(LC_NUMERIC, "C");
  EXPECT_EQ(average, 1.625f);
  EXPECT_EQ(dict, R"({"min":1.25,"max":2.0,"average":1.625,"total":3.25,"median":1.625})");
  EXPECT_EQ(rounded, 0.12346f);
}

// Keeps all values in insertion order and reports zeros when empty. With an even count the median
// averages the middle two: sorted -1, 2, 4, 7.5 gives (2 + 4) / 2 = 3.
TEST(MetrixAccumulatorTest, KeepsEveryValueInOrder) {
  MetrixAccumulator m;
  EXPECT_EQ(m.count(), 0u);
  EXPECT_EQ(m.min(), 0);
  EXPECT_EQ(m.max(), 0);
  EXPECT_EQ(m.sum(), 0);
  EXPECT_EQ(m.average(), 0);
  EXPECT_EQ(m.median(), 0);
  for (double v : {4.0, -1.0, 7.5, 2.0}) m.add(v);
  EXPECT_EQ(m.values(), (std::vector<double>{4.0, -1.0, 7.5, 2.0}));
  EXPECT_EQ(m.count(), 4u);
  EXPECT_EQ(m.min(), -1);
  EXPECT_EQ(m.max(), 7.5);
  EXPECT_EQ(m.sum(), 12.5);
  EXPECT_EQ(m.average(), 3.125);
  EXPECT_EQ(m.median(), 3);
}

}  // namespace
}  // namespace tlk
