/*
 * Formats log lines with a UTC timestamp and a level tag, keeps the most recent rendered lines in
 * a bounded ring, and passes each record to the registered sinks. The free functions at the end
 * route to the process-wide logger. A dropped level is rejected before the clock is read or
 * anything is rendered, and the ring and the sink list share one mutex.
 */
#include "Transport/TLKLog.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "Runtime/Clock.h"

namespace tlk {

std::atomic<bool> gEnableConsoleLog{false};

namespace {
const char* levelTag(int level) {
  switch (level) {
    case TLKLogLevelError:
      return "E";
    case TLKLogLevelWarning:
      return "W";
    case TLKLogLevelInfo:
      return "I";
    default:
      return "D";
  }
}
}  // namespace

TLKLogger::TLKLogger(const Clock* clock, size_t recentCapacity) : clock_(clock), capacity_(recentCapacity) {}

TLKLogger& TLKLogger::shared() {
  // A function-local static, built on first use with no clock and the default capacity.
  static TLKLogger logger;
  return logger;
}

std::string TLKLogger::render(const TLKLogLine& line) const {
  const time_t seconds = static_cast<time_t>(line.wallMs / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char stamp[64];
  // For example, wallMs 1500 renders as 1970-01-01 00:00:01.500.
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(line.wallMs % 1000));
  return format("%s [%s] %s:%d %s", stamp, levelTag(line.level), line.function, line.line, line.text);
}

void TLKLogger::print(int level, const char* function, int line, std::string text) {
  if (!accepts(level)) return;
  int64_t now;
  if (clock_) {
    // A given clock takes precedence, so timestamps follow that clock; otherwise the system clock
    // is used.
    now = clock_->wallMs();
  } else {
    using namespace std::chrono;
    now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  }
  const TLKLogLine record{level, function ? function : "", line, std::move(text), now};
  std::string rendered = render(record);
  if (gEnableConsoleLog.load(std::memory_order_relaxed)) std::fprintf(stderr, "%s\n", rendered.c_str());

  std::vector<std::shared_ptr<Sink>> sinks;
  {
    std::lock_guard lock(mutex_);
    recent_.push_back(std::move(rendered));
    while (recent_.size() > capacity_) recent_.pop_front();
    sinks.reserve(sinks_.size());
    // Sinks are copied under the lock and called after it, so a sink may log or remove itself
    // without deadlock, and a removed sink stays alive until its current call ends.
    for (const auto& entry : sinks_) sinks.push_back(entry.second);
  }
  for (const auto& sink : sinks) (*sink)(record);
}

std::string TLKLogger::allLogs() const {
  std::lock_guard lock(mutex_);
  std::string out;
  for (const auto& line : recent_) {
    out += line;
    out += '\n';
  }
  return out;
}

void TLKLogger::clearAllLogs() {
  std::lock_guard lock(mutex_);
  recent_.clear();
}

TLKLogger::SinkToken TLKLogger::addSink(Sink sink) {
  std::lock_guard lock(mutex_);
  sinks_.emplace_back(nextToken_, std::make_shared<Sink>(std::move(sink)));
  // Tokens start at 1 and increase, so none is handed out twice.
  return nextToken_++;
}

void TLKLogger::removeSink(SinkToken token) {
  std::lock_guard lock(mutex_);
  // Removing an unknown token does nothing.
  std::erase_if(sinks_, [token](const auto& entry) { return entry.first == token; });
}

void TLKPrintLog(int level, const char* function, int line, const std::string& text) {
  TLKLogger::shared().print(level, function, line, text);
}

std::string TLKGetAllLogs() {
  return TLKLogger::shared().allLogs();
}
void TLKClearAllLogs() {
  TLKLogger::shared().clearAllLogs();
}

}  // namespace tlk
