/*
 * Exercises the logger: each line carries level, calling function, source line, formatted text and
 * the clock's wall time; a bounded history keeps the newest lines in order; the global functions
 * go through the shared logger; a sink may log from inside itself; and lines above the maximum
 * level are dropped before their arguments are evaluated.
 */
#include "Transport/TLKLog.h"

#include <gtest/gtest.h>

#include "Runtime/SimRuntime.h"
#include "Support/LogCapture.h"

namespace tlk {
namespace {

TEST(Log, LinesCarryLevelFunctionLineAndFormattedText) {
  SimRuntime rt;
  TLKLogger logger(&rt.clock());
  test::LogCapture capture(logger);
  // The macro call sits on the next line, so its recorded line is this one plus one.
  const int line = __LINE__ + 1;
  TLK_LOG(logger, TLKLogLevelWarning, "seq:%d from:%lld", 7, int64_t(42));
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, TLKLogLevelWarning);
  // A gtest TEST body runs inside a method named TestBody, and that is the name the macro records.
  EXPECT_EQ(lines[0].function, "TestBody");
  EXPECT_EQ(lines[0].line, line);
  EXPECT_EQ(lines[0].text, "seq:7 from:42");
  EXPECT_EQ(lines[0].wallMs, rt.clock().wallMs());
}

TEST(Log, RecentLinesAreBoundedOldestFirstAndClearable) {
  SimRuntime rt;
  TLKLogger logger(&rt.clock(), 3);
  for (int i = 1; i <= 5; ++i) TLK_LOG(logger, TLKLogLevelInfo, "line %d", i);
  const std::string all = logger.allLogs();
  EXPECT_EQ(all.find("line 1"), std::string::npos);
  EXPECT_EQ(all.find("line 2"), std::string::npos);
  EXPECT_LT(all.find("line 3"), all.find("line 4"));
  EXPECT_LT(all.find("line 4"), all.find("line 5"));
  EXPECT_NE(all.find("2026-01-01 00:00:00.000 [I]"), std::string::npos);
  logger.clearAllLogs();
  EXPECT_EQ(logger.allLogs(), "");
}

TEST(Log, GlobalFunctionsUseTheSharedLog) {
  TLKClearAllLogs();
  test::LogCapture capture(TLKLogger::shared());
  TLKPrintLog(TLKLogLevelError, "fn", 12, "状态 ok");
  EXPECT_TRUE(capture.has(TLKLogLevelError, "状态 ok"));
  EXPECT_NE(TLKGetAllLogs().find("[E] fn:12 状态 ok"), std::string::npos);
  TLKClearAllLogs();
  EXPECT_EQ(TLKGetAllLogs(), "");
}

TEST(Log, ASinkMayLogWithoutDeadlock) {
  TLKLogger logger;
  int depth = 0;
  logger.addSink([&](const TLKLogLine&) {
    if (depth++ == 0) logger.print(TLKLogLevelDebug, "sink", 1, "from sink");
  });
  logger.print(TLKLogLevelInfo, "f", 1, "first");
  // Two sink calls: the outer line, then the one the sink wrote itself; the depth check stops a
  // third.
  EXPECT_EQ(depth, 2);
}

TEST(Log, LinesAboveTheMaximumLevelAreNeitherFormattedNorKept) {
  TLKLogger logger;
  test::LogCapture capture(logger);
  int formatted = 0;
  auto counted = [&formatted](const char* text) {
    ++formatted;
    return std::string(text);
  };
  logger.setMaxLevel(TLKLogLevelWarning);
  TLK_LOG(logger, TLKLogLevelInfo, "%s", counted("info"));
  TLK_LOG(logger, TLKLogLevelWarning, "%s", counted("warning"));
  logger.print(TLKLogLevelDebug, "f", 1, "debug");
  // Only the Warning call evaluated `counted`, so a dropped line's arguments are never built.
  EXPECT_EQ(formatted, 1);
  EXPECT_TRUE(capture.has(TLKLogLevelWarning, "warning"));
  EXPECT_EQ(logger.allLogs().find("info"), std::string::npos);
  EXPECT_EQ(logger.allLogs().find("debug"), std::string::npos);

  // -1 drops every level, Error included.
  logger.setMaxLevel(-1);
  TLK_LOG(logger, TLKLogLevelError, "%s", counted("error"));
  EXPECT_EQ(formatted, 1);
  EXPECT_EQ(logger.allLogs().find("error"), std::string::npos);
}

}  // namespace
}  // namespace tlk
