#include "Transport/TLKProcessorUsage.h"

#include <gtest/gtest.h>

namespace tlk {
namespace {

TEST(ProcessorUsageTest, ReadsTheKernelCounters) {
  const auto t =
      TLKProcessorUsage::parseProcStat("cpu  100 5 50 800 20 3 2 0 0 0\ncpu0 50 2 25 400 10 1 1 0 0 0\n");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->total, 980u);
  EXPECT_EQ(t->idle, 820u);
  // A command with spaces and parentheses does not shift the fields.
  const auto self = TLKProcessorUsage::parseSelfStat(
      "4242 (my (odd) app) S 1 4242 4242 0 -1 4194560 500 0 0 0 37 11 0 0 20 0 8 0 100 0 0\n");
  ASSERT_TRUE(self);
  EXPECT_EQ(*self, 48u);
}

TEST(ProcessorUsageTest, RefusesWhatItCannotRead) {
  for (const char* text : {"", "intr 1 2 3", "cpu  12\n", "cpu0 1 2 3 4"})
    EXPECT_FALSE(TLKProcessorUsage::parseProcStat(text)) << text;
  for (const char* text : {"", "4242 (app", "4242 (app) S 1 2 3"})
    EXPECT_FALSE(TLKProcessorUsage::parseSelfStat(text)) << text;
}

TEST(ProcessorUsageTest, SharesOfAllCoresBetweenTwoReadings) {
  const TLKProcessorUsage::Ticks before{1000, 800, 10}, after{1400, 1000, 70};
  const auto s = TLKProcessorUsage::between(before, after);
  EXPECT_FLOAT_EQ(s.deviceLoad, 50.0f);  // 200 of 400 ticks busy
  EXPECT_FLOAT_EQ(s.selfUsage, 15.0f);   // 60 of 400 ticks ours
  const auto none = TLKProcessorUsage::between(after, after);
  EXPECT_EQ(none.deviceLoad, 0.0f);
  EXPECT_EQ(none.selfUsage, 0.0f);
}

TEST(ProcessorUsageTest, SamplesThisMachine) {
  TLKProcessorUsage usage;
  usage.sample();
  volatile double sink = 0;
  for (int i = 0; i < 50'000'000; ++i) sink = sink + i * 0.5;  // some 100 ms of our own work
  const auto s = usage.sample();
  EXPECT_GT(s.selfUsage, 0.0f);
  EXPECT_LE(s.deviceLoad, 100.0f);
  // Our ticks are part of the machine's busy ticks (the two files are read a moment apart).
  EXPECT_LE(s.selfUsage, s.deviceLoad + 5.0f);
}

}  // namespace
}  // namespace tlk
