#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "CallQualityReport/TLKCallDataCache.h"
#include "CallQualityReport/TLKCallQualityReport.h"
#include "CallQualityReport/TLKFrameData.h"
#include "CallQualityReport/TLKQualityRecording.h"
#include "Runtime/DictFwd.h"
#include "Runtime/Queue.h"

namespace tlk {

class NotificationCenter;

class TLKSdwan;

// What `createNewData` makes for a call.
struct TLKCallQualityData {
  std::shared_ptr<TLKCallQualityReport> report;
  std::shared_ptr<TLKRealTimeRecording> realTimeReport;
};
using TLKCallQualityDataFactory = std::function<TLKCallQualityData()>;

// The quality side's single entry: owns the current call's report, its real-time report and the
// calls' frame data, all used only on the quality queue "com.px.callQualityReport". Every operation
// enqueues its work there and returns at once, so real-time audio and video threads may call it; a
// recording that runs while no report (or no such recorder) exists does nothing. Times are
// milliseconds.
class TLKCallQualityMgr {
 public:
  // `makeData` builds each call's report; by default the full report and its real-time report.
  // Finished reports are cached in "pxCallData" of `documentsDirectory` (default: ~/Documents; an
  // empty path: in memory only); leftovers of an earlier run are uploaded at once.
  explicit TLKCallQualityMgr(TLKSdwan& service, TLKCallQualityDataFactory makeData = {},
                             std::optional<std::filesystem::path> documentsDirectory = std::nullopt);
  ~TLKCallQualityMgr();
  TLKCallQualityMgr(const TLKCallQualityMgr&) = delete;
  TLKCallQualityMgr& operator=(const TLKCallQualityMgr&) = delete;

  Queue& queue() { return *queue_; }

  // Turns the transport's peer-to-peer notifications and the application's background/active changes
  // posted on `center` into report entries, until this manager goes away or observes another centre.
  // Observing the same centre again changes nothing.
  void observe(NotificationCenter& center);

  // Access: the block runs later on the quality queue with the value, or null when there is none.
  void lastQualityData(std::function<void(const std::shared_ptr<TLKCallQualityReport>&)> block);
  void lastRealReport(std::function<void(const std::shared_ptr<TLKRealTimeRecording>&)> block);
  void lastFrameData(std::function<void(const std::shared_ptr<TLKFrameData>&)> block);
  // The first frame data still waiting for the object's log of that type.
  void frameDataForid(std::string oid, int32_t type,
                      std::function<void(const std::shared_ptr<TLKFrameData>&)> block);

  // Call lifecycle (call control).
  void createNewData();
  void reportQualityStart(int64_t timeMs);
  void createNewFrameData(int64_t sessionId, int64_t uid);
  void handleCallStatus(const TLKQNetworkStatus& status);
  void reportRealContation();
  // Finishes the call: its report is kept (cache file) until uploaded, the real-time report sends what
  // it still holds and is dropped when the next call finishes, and the call's frame data goes up once
  // its objects delivered their logs.
  void reportQualityDataIfNeeded(int64_t timeMs);
  // Uploads the finished reports not yet accepted.
  void reportQualityData();
  // Uploads the frame data whose logs are complete, waiting up to three times 2 s for the last one.
  void reportFrameDataIfNeeded(int64_t timeMs);
  const std::filesystem::path& calldataCacheFile() const { return cache_.calldataCacheFile(); }
  // Reports waiting for the server: start-of-call and finished ones (on the quality queue).
  void pendingReports(
      std::function<void(const std::vector<Dict>& qualityStart, const std::vector<Dict>& qualityData)> block);

  // Data record.
  void addAudioData(int64_t bytes, int64_t uid);
  void addVideoMainData(int64_t bytes, int64_t uid);
  void addVideoThumbData(int64_t bytes, int64_t uid);
  void addVideoMainFrame(int64_t count, int64_t uid);
  void addVideoThumbFrame(int64_t count, int64_t uid);
  void recordFrame(int64_t uid);
  void recordLostFrame(int64_t uid, int32_t count);
  void recordVideoEncodeStart(bool start, bool encodeSuccess, bool isThumb, int32_t key, int64_t timeMs);
  void recordVideoDecodeStart(bool start, int64_t decodeUid, bool success, int16_t key, int64_t timeMs);
  void recordJitter(int64_t uid, int32_t bufferLength);
  void registerJitterLostRecord(int64_t uid, std::function<int32_t()> block);

  // Stall collections of audio or video.
  void start(TLKQMedia media, int64_t uid, int64_t timeMs);
  void end(TLKQMedia media, int64_t uid, int64_t timeMs);
  void startFreeze(TLKQMedia media, int64_t uid, int64_t timeMs);
  void endFreeze(TLKQMedia media, int64_t uid, int64_t timeMs);
  void setEnable(TLKQMedia media, bool enable, int64_t uid, int64_t timeMs);
  void endAllWithTime(TLKQMedia media, int64_t timeMs);

  // Round trips and media periods.
  void startAudio(bool start, int64_t timeMs, int64_t uid);
  void startVideo(bool start, int64_t timeMs, int64_t uid);
  void saveRTT(int32_t rttMs, int64_t uid);
  // A member left: its round-trip record and both stall collections.
  void leavedTime(int64_t timeMs, int64_t uid);

  // Report sections and measurements.
  void startTime(int64_t serverTimeMs, int64_t uid);
  void setDenoiseLevel(int32_t level);
  void lowerDenoiseLevel(int32_t level);
  void receiveIFrameForUid(int64_t uid, int64_t timeMs);
  void requestUid(int64_t uid, int64_t timeMs);
  void setNoVideoUid(int64_t uid);
  void recordWidth(int32_t width, int32_t height, int64_t uid, bool isThumb);
  void joinSessionStart(int64_t timeMs);
  void joinSessionSuccess(int64_t timeMs);
  void p2pStart(int64_t timeMs);
  void p2pPause(int64_t timeMs);
  void p2pEnd(int64_t timeMs);
  void recordTraffic(int64_t p2pIn, int64_t p2pForwardOut, int64_t relayIn, int64_t relayOut);
  void recordCPUUsage(float cpuUsage, float cpuUsageSelf);
  void recordScore(int32_t score);

  // Real-time report.
  void addNetworkSample(const TLKQRNetworkSample& sample);
  void setNetworkReachable(int32_t reachable);
  void recordCPU(float total, float totalSelf);

  // Frame data: an object registers with the last frame data, and later delivers its log to the frame
  // data that waits for it.
  void registerObj(int32_t type, std::string oid);
  void addData(int32_t type, int64_t uid, std::optional<std::string> data, std::string fromOid);

 private:
  // Items waiting for the server; at most one upload of them is in flight.
  struct UploadList {
    std::vector<Dict> items;
    bool inFlight = false;
    bool again = false;  // asked for while in flight
  };
  struct State {
    TLKSdwan* service = nullptr;
    // Set on the queue when the manager goes: what still arrives (an upload's answer) is dropped,
    // since the service may be gone too.
    bool detached = false;
    std::weak_ptr<Queue> queue;
    TLKCallDataCache cache;
    UploadList qualityStart;
    UploadList qualityData;
    int frameDataRetries = 0;
    TLKCallQualityDataFactory makeData;
    std::shared_ptr<TLKCallQualityReport> report;
    std::shared_ptr<TLKRealTimeRecording> realTimeReport;
    std::shared_ptr<TLKRealTimeRecording> finishedRealTimeReport;
    std::vector<std::shared_ptr<TLKFrameData>> frameData;
  };

  static void upload(const std::shared_ptr<State>& state, UploadList State::*list);
  static void uploaded(State& s, UploadList State::*list, const std::vector<Dict>& sent, bool success);
  static void frameDataStep(const std::shared_ptr<State>& state, int64_t timeMs);
  static void uploadFrameData(const std::shared_ptr<State>& state, int64_t timeMs);

  // Tasks hold the state, not the manager, so a task still queued at its destruction stays harmless.
  template <typename Fn>
  void onQueue(Fn fn) {
    queue_->async([state = state_, fn = std::move(fn)] {
      if constexpr (std::is_invocable_v<Fn, const std::shared_ptr<State>&>) {
        fn(state);
      } else {
        fn(*state);
      }
    });
  }
  template <typename Fn>
  void withReport(Fn fn) {
    onQueue([fn = std::move(fn)](State& s) {
      if (s.report) fn(*s.report);
    });
  }
  // Runs `fn` with the report's recorder that `getter` returns, when both exist.
  template <auto getter, typename Fn>
  void withRecorder(Fn fn) {
    withReport([fn = std::move(fn)](TLKCallQualityReport& r) {
      if (auto* recorder = (r.*getter)()) fn(*recorder);
    });
  }
  template <typename Fn>
  void withLostRate(TLKQMedia media, Fn fn) {
    withReport([media, fn = std::move(fn)](TLKCallQualityReport& r) {
      if (auto* collection = r.lostRateCollection(media)) fn(*collection);
    });
  }
  template <typename Fn>
  void withRealTimeReport(Fn fn) {
    onQueue([fn = std::move(fn)](State& s) {
      if (s.realTimeReport) fn(*s.realTimeReport);
    });
  }

  TLKCallDataCache cache_;
  std::shared_ptr<Queue> queue_;
  std::shared_ptr<State> state_;
  NotificationCenter* observed_ = nullptr;
  std::vector<uint64_t> observerTokens_;
};

}  // namespace tlk
