#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "CallQualityReport/Models/Common/TLKQModelProtocol.h"

namespace tlk {

// Peer-to-peer usage of the call: alternating spans without ("interval") and with ("duration")
// peer-to-peer data, -1 marking the list that did not get the first span. Times in ms.
class TLKP2PInfo final : public TLKQModelProtocol {
 public:
  void start(int64_t timeMs);
  void begin(int64_t timeMs);
  void pause(int64_t timeMs);
  void end(int64_t timeMs);
  void recordConnected(bool success, int64_t uid, int64_t timeMs);

  void setSetRate(int32_t rate) { setRate_ = rate; }
  int64_t isRelayBeginTime() const { return isRelayBeginTime_; }
  void setIsRelayBeginTime(int64_t value) { isRelayBeginTime_ = value; }
  const std::vector<int64_t>& interval() const { return interval_; }
  const std::vector<int64_t>& duration() const { return duration_; }
  double usageTimeRatio() const { return usageTimeRatio_; }
  Dict toDictionary() const override;

 private:
  void appendInterval(int64_t value);
  void appendDuration(int64_t value);

  int64_t startMs_ = 0;
  int64_t beginMs_ = 0;
  int64_t pauseMs_ = 0;
  std::vector<int64_t> interval_;
  std::vector<int64_t> duration_;
  double usageTimeRatio_ = 0;
  int32_t setRate_ = 0;
  int64_t isRelayBeginTime_ = -1;
  std::map<std::string, int64_t> unsuccessfullList_;
};

}  // namespace tlk
