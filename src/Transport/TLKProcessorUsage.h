#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

namespace tlk {

// Processor figures for the quality reports: how busy the machine is and how much of it this
// process takes, both in percent of all cores, measured between two readings of the kernel's
// counters. Time-free on purpose: the counters themselves say how much processor time passed, so it
// works the same under virtual time.
class TLKProcessorUsage {
 public:
  struct Sample {
    float deviceLoad = 0;  // busy share of all cores, 0..100
    float selfUsage = 0;   // this process's share of all cores, 0..100
  };
  // Counters of one reading, in clock ticks.
  struct Ticks {
    uint64_t total = 0, idle = 0, self = 0;
  };

  // The figures since the previous call (the first call measures since the machine started). When
  // no processor time passed in between, the previous figures are repeated.
  Sample sample();

  // "cpu" line of /proc/stat: every column summed, and idle + iowait; none when unreadable.
  static std::optional<Ticks> parseProcStat(std::string_view text);
  // utime + stime of /proc/self/stat (the 14th and 15th fields, after the command in parentheses).
  static std::optional<uint64_t> parseSelfStat(std::string_view text);
  static Sample between(const Ticks& before, const Ticks& after);

 private:
  std::mutex mutex_;
  Ticks last_;
  Sample lastSample_;
};

}  // namespace tlk
