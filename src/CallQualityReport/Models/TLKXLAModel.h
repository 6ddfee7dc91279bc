#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "CallQualityReport/Models/Common/TLKXLAResult.h"

namespace tlk {

class Queue;
class Runtime;

// One member's per-minute (XLA) figures. The minute timer runs on the main queue and there only reads
// `stop` and schedules; every other use is on the quality queue.
class TLKXLAModel {
 public:
  virtual ~TLKXLAModel() = default;

  // Closes the current minute at wall time `nowMs` and appends its result to `array`.
  virtual void calculateWithTime(int64_t nowMs) = 0;

  // The report is being finished: the minute timer ends at its next tick.
  bool stop() const { return stop_.load(); }
  void setStop(bool stop) { stop_.store(stop); }
  // The member has left; its minutes read -2 until it joins again.
  bool leaved() const { return leaved_; }
  void setLeaved(bool leaved) { leaved_ = leaved; }
  // Seconds until the next minute tick.
  int32_t XLATimeinterval() const { return XLATimeinterval_.load(); }
  void setXLATimeinterval(int32_t seconds) { XLATimeinterval_.store(seconds); }

  // The results, one per minute, and the last of them as a number (0 when none).
  const std::vector<TLKXLAResult>& array() const { return array_; }
  float lastResult() const { return array_.empty() ? 0 : xlaResultValue(array_.back()); }

 protected:
  std::vector<TLKXLAResult> array_;

 private:
  std::atomic<bool> stop_ = false;
  std::atomic<int32_t> XLATimeinterval_ = 0;
  bool leaved_ = false;
};

// Starts the model's minute timer: after `firstDelaySeconds`, then every 60 s, a main-queue task
// reads the wall clock and hands the minute to `calculateWithTime` on the quality queue. The chain
// ends at the first tick that finds the model stopped or gone.
void startXLAMinuteTimer(Runtime& runtime, std::weak_ptr<Queue> qualityQueue,
                         std::shared_ptr<TLKXLAModel> model, int32_t firstDelaySeconds);

}  // namespace tlk
