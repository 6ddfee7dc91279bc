#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "CallQualityReport/Models/TLKQXLARTTModel.h"
#include "CallQualityReport/TLKQualityRecording.h"

namespace tlk {

class Queue;
class Runtime;

// Every member's media periods and once-a-second round trips, giving per clock minute the share of
// active time with a good round trip. Events for uid 0 are ignored. Used on the quality queue; the
// minute timers run on the main queue.
class TLKQXLARTT final : public TLKRTTRecording {
 public:
  TLKQXLARTT(Runtime& runtime, std::shared_ptr<Queue> qualityQueue);

  void startAudio(bool start, int64_t timeMs, int64_t uid) override;
  void startVideo(bool start, int64_t timeMs, int64_t uid) override;
  void saveRTT(int32_t rttMs, int64_t uid) override;
  void startTimerFirst(int32_t firstDelaySeconds, int64_t uid) override;
  void leavedTime(int64_t timeMs, int64_t uid) override;
  void joinUid(int64_t uid) override;
  // The report is being finished: every member's last part-minute is calculated now and the minute
  // timers end.
  void stop();

  // Each member's last minute result, 0 when none.
  void lastLowRTTRate(const std::function<void(int64_t uid, float rate)>& block) const;
  const std::map<int64_t, std::shared_ptr<TLKQXLARTTModel>>& dic() const { return dic_; }

 private:
  TLKQXLARTTModel* modelFor(int64_t uid);
  TLKQXLARTTModel* existingModel(int64_t uid);

  Runtime& runtime_;
  std::weak_ptr<Queue> qualityQueue_;
  std::map<int64_t, std::shared_ptr<TLKQXLARTTModel>> dic_;
};

}  // namespace tlk
