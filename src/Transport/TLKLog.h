#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Runtime/Format.h"

namespace tlk {

class Clock;

enum TLKLogLevel : int {
  TLKLogLevelError = 0,
  TLKLogLevelWarning = 1,
  TLKLogLevelInfo = 2,
  TLKLogLevelDebug = 3,
};

struct TLKLogLine {
  int level;
  std::string function;
  int line;
  std::string text;
  int64_t wallMs;
};

// Writes log lines to standard error as well.
extern std::atomic<bool> gEnableConsoleLog;

// One log: a ring of recent lines for upload and sinks that observe every line (tests capture
// through these). Each transport-service instance has its own; `shared()` is the process default.
class TLKLogger {
 public:
  using Sink = std::function<void(const TLKLogLine&)>;
  using SinkToken = uint64_t;

  explicit TLKLogger(const Clock* clock = nullptr, size_t recentCapacity = 2000);

  void print(int level, const char* function, int line, std::string text);

  // Lines above `level` are dropped before anything is formatted (-1 drops every line); by default
  // every line is kept. Fuzzers turn logging off this way.
  void setMaxLevel(int level) { maxLevel_.store(level, std::memory_order_relaxed); }
  bool accepts(int level) const { return level <= maxLevel_.load(std::memory_order_relaxed); }

  // Recent lines, oldest first, one per line of text.
  std::string allLogs() const;
  void clearAllLogs();

  // Sinks run on the logging thread, outside the logger's lock.
  SinkToken addSink(Sink sink);
  void removeSink(SinkToken token);

  static TLKLogger& shared();

 private:
  std::string render(const TLKLogLine& line) const;

  const Clock* clock_;
  size_t capacity_;
  mutable std::mutex mutex_;
  std::deque<std::string> recent_;
  std::vector<std::pair<SinkToken, std::shared_ptr<Sink>>> sinks_;
  SinkToken nextToken_ = 1;
  std::atomic<int> maxLevel_{INT_MAX};
};

void TLKPrintLog(int level, const char* function, int line, const std::string& text);
std::string TLKGetAllLogs();
void TLKClearAllLogs();

}  // namespace tlk

// Logs a printf-style text with the calling function's name and line; the text is not even formatted
// when the logger drops the level.
#define TLK_LOG(logger, level, ...) \
  ((logger).accepts(level) ? (logger).print((level), __func__, __LINE__, ::tlk::format(__VA_ARGS__)) : void())
