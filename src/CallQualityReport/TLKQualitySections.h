/*
 * Declares the section recorder that owns the four report models and each member's start minute,
 * filled while the call runs. Its context gives the quality queue for the delayed timer start and
 * the minute recorders, both held weakly, and a function answering the local uid.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "CallQualityReport/Models/TLKCondition.h"
#include "CallQualityReport/Models/TLKCore.h"
#include "CallQualityReport/Models/TLKImportant.h"
#include "CallQualityReport/Models/TLKQualityDetail.h"
#include "CallQualityReport/TLKQualityRecording.h"

namespace tlk {

class Queue;

// The report's sections (condition, core, important, detail) and the measurements that feed them
// while the call runs. Used on the quality queue.
class TLKQualitySections final : public TLKQualitySectionRecording {
 public:
  struct Context {
    std::weak_ptr<Queue> qualityQueue;
    // The recorders whose minute timers start at a member's first audio.
    std::vector<std::weak_ptr<TLKXLAProtocol>> minuteRecorders;
    // Asked on each recordWidth to tell the own streams from members'; with this default, uid 0
    // counts as local.
    std::function<int64_t()> localUid = [] { return int64_t{0}; };
  };

  explicit TLKQualitySections(Context context) : context_(std::move(context)) {}

  TLKCondition& condition() { return condition_; }
  TLKCore& core() { return core_; }
  TLKImportant& important() { return important_; }
  TLKQualityDetail& detail() { return detail_; }
  // Member uid to the whole-minute start in server ms set by startTime; one entry per member.
  const std::map<int64_t, int64_t>& startTimes() const { return startTimes_; }
  int64_t localUid() const { return context_.localUid(); }

  void startTime(int64_t serverTimeMs, int64_t uid) override;
  // Writes the level directly and leaves denoiseSet_ as it is, so the first lowerDenoiseLevel
  // afterwards still takes its own value instead of the smaller one.
  void setDenoiseLevel(int32_t level) override { condition_.denoise_level = level; }
  void lowerDenoiseLevel(int32_t level) override;
  void receiveIFrameForUid(int64_t uid, int64_t timeMs) override;
  void requestUid(int64_t uid, int64_t timeMs) override;
  void setNoVideoUid(int64_t uid) override;
  void recordWidth(int32_t width, int32_t height, int64_t uid, bool isThumb) override;
  void joinSessionStart(int64_t timeMs) override;
  void joinSessionSuccess(int64_t timeMs) override;
  void p2pStart(int64_t timeMs) override;
  void p2pPause(int64_t timeMs) override;
  void p2pEnd(int64_t timeMs) override;
  void recordTraffic(int64_t p2pIn, int64_t p2pForwardOut, int64_t relayIn, int64_t relayOut) override;
  void recordCPUUsage(float cpuUsage, float cpuUsageSelf) override;
  void recordScore(int32_t score) override;
  void recordNetworkStatus(const TLKQNetworkStatus& status) override;

 private:
  void startMinuteTimers(int32_t firstDelaySeconds, int64_t uid);

  Context context_;
  TLKCondition condition_;
  TLKCore core_;
  TLKImportant important_;
  TLKQualityDetail detail_;
  std::map<int64_t, int64_t> startTimes_;
  // Set only by lowerDenoiseLevel.
  bool denoiseSet_ = false;
};

}  // namespace tlk
