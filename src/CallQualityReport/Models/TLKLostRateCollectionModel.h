#pragma once

#include <cstdint>
#include <vector>

#include "CallQualityReport/Models/Common/TLKQualityData.h"
#include "CallQualityReport/Models/TLKXLAModel.h"

namespace tlk {

struct TLKLostRateCollectionConfig {
  int64_t type = 0;                  // 0 audio, 1 video; other types record no stalls
  int64_t freezedLowerLimit = 0;     // ms, shortest stall that counts
  int64_t minReportFreezedTime = 0;  // ms, shortest stall that is reported

  static TLKLostRateCollectionConfig audio() { return {0, 0, 100}; }
  static TLKLostRateCollectionConfig video() { return {1, 150, 0}; }
};

// One member's playing spans and stalls of one medium, for the whole call and per clock minute.
// Times are wall-clock milliseconds.
class TLKLostRateCollectionModel final : public TLKXLAModel {
 public:
  void startWithTime(int64_t t);
  void endWithTime(int64_t t);
  void enable(bool flag, int64_t t);
  void startFreezeWithTime(int64_t t, const TLKLostRateCollectionConfig& config);
  void endFreezeWithTime(int64_t t, const TLKLostRateCollectionConfig& config);
  // Stall percentage of the minute; -2 once the member left; none for a last part-minute shorter than
  // 15 s.
  void calculateWithTime(int64_t x) override;

  bool isEnabled() const { return enable_; }
  // Sum of the closed playing spans.
  int64_t totalMixTime() const { return totalMixTime_; }
  // Durations of the reported stalls.
  const std::vector<int64_t>& lostList() const { return lostList_; }
  const TLKQualityData& duration() const { return duration_; }
  const TLKQualityData& interval() const { return interval_; }
  // Stall durations and the smooth intervals between them, in order; the list that did not receive
  // the first entry starts with -1.
  const std::vector<int64_t>& durations() const { return durations_; }
  const std::vector<int64_t>& intervals() const { return intervals_; }

 private:
  void recordInterval(int64_t n);
  void recordDuration(int64_t n);

  bool enable_ = false;
  int64_t totalMixTime_ = 0;
  int64_t beginTimeMS_ = -1;
  int64_t endTimeMS_ = -1;
  int64_t beginLostMS_ = -1;
  int64_t endLostMS_ = -1;
  std::vector<int64_t> lostList_;
  TLKQualityData duration_;
  TLKQualityData interval_;
  std::vector<int64_t> durations_;
  std::vector<int64_t> intervals_;
  // The current minute.
  int64_t durationPerMS_ = 0;
  int64_t totalMixTimePerMS_ = 0;
  double headTimePerMS_ = -1;
  double headCatonTimePerMS_ = -1;
};

}  // namespace tlk
