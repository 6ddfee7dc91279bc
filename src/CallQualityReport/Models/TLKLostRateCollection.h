#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "CallQualityReport/Models/TLKLostRateCollectionModel.h"
#include "CallQualityReport/TLKQualityRecording.h"

namespace tlk {

class Queue;
class Runtime;

// Every member's playing spans and stalls ("caton") of one medium: whole-call stall rate, stall
// durations and the intervals between them, and a stall percentage per clock minute. Events for uid 0
// are ignored. Used on the quality queue; the minute timers run on the main queue.
class TLKLostRateCollection final : public TLKLostRateRecording {
 public:
  TLKLostRateCollection(TLKLostRateCollectionConfig config, Runtime& runtime,
                        std::shared_ptr<Queue> qualityQueue);

  void start(int64_t uid, int64_t timeMs) override;
  void end(int64_t uid, int64_t timeMs) override;
  void startFreeze(int64_t uid, int64_t timeMs) override;
  void endFreeze(int64_t uid, int64_t timeMs) override;
  void setEnable(bool enable, int64_t uid, int64_t timeMs) override;
  void enableAll(bool enable, int64_t timeMs) override;
  void endAllWithTime(int64_t timeMs) override;
  void startTimerFirst(int32_t firstDelaySeconds, int64_t uid) override;
  void leavedTime(int64_t timeMs, int64_t uid) override;
  void joinUid(int64_t uid) override;
  // The report is being finished: the minute timers end without a last calculation.
  void stop();

  const TLKLostRateCollectionConfig& config() const { return config_; }
  // Per member with playing time: 100 × total stall time / playing time.
  void totalRate(const std::function<void(int64_t uid, double rate)>& block) const;
  std::map<int64_t, const TLKQualityData*> duration() const;
  std::map<int64_t, const TLKQualityData*> interval() const;
  void XLA_result(const std::function<void(int64_t uid, const std::vector<TLKXLAResult>&)>& block) const;
  void intervals(const std::function<void(int64_t uid, const std::vector<int64_t>&)>& block) const;
  void durations(const std::function<void(int64_t uid, const std::vector<int64_t>&)>& block) const;
  // Each member's last minute result, 0 when none.
  void XLALastLostRate(const std::function<void(int64_t uid, float rate)>& block) const;
  const std::map<int64_t, std::shared_ptr<TLKLostRateCollectionModel>>& models() const { return models_; }

 private:
  // The uid's model, made on first use; null for uid 0.
  TLKLostRateCollectionModel* modelFor(int64_t uid);
  TLKLostRateCollectionModel* existingModel(int64_t uid);

  TLKLostRateCollectionConfig config_;
  Runtime& runtime_;
  std::weak_ptr<Queue> qualityQueue_;
  std::map<int64_t, std::shared_ptr<TLKLostRateCollectionModel>> models_;
};

}  // namespace tlk
