#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "Transport/TLKLog.h"

namespace tlk::test {

// Collects every line written to a logger while it lives.
class LogCapture {
 public:
  explicit LogCapture(TLKLogger& logger) : logger_(logger) {
    token_ = logger_.addSink([this](const TLKLogLine& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    });
  }
  ~LogCapture() { logger_.removeSink(token_); }

  std::vector<TLKLogLine> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Texts at the given level, in order.
  std::vector<std::string> texts(int level) const {
    std::vector<std::string> out;
    for (const auto& l : lines()) {
      if (l.level == level) out.push_back(l.text);
    }
    return out;
  }
  bool has(int level, const std::string& text) const {
    for (const auto& l : lines()) {
      if (l.level == level && l.text == text) return true;
    }
    return false;
  }
  // Lines at the level whose text begins with `prefix`.
  size_t countStarting(int level, const std::string& prefix) const {
    size_t n = 0;
    for (const auto& t : texts(level)) n += t.rfind(prefix, 0) == 0;
    return n;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  TLKLogger& logger_;
  TLKLogger::SinkToken token_;
  mutable std::mutex mutex_;
  std::vector<TLKLogLine> lines_;
};

}  // namespace tlk::test
