#pragma once

#include <cstdint>
#include <functional>

// The seams between the quality manager and the recorders of one call. The manager runs every
// call below on the quality queue, so no recorder needs a lock.
namespace tlk {

enum class TLKQMedia { Audio, Video };

// Per-second traffic, frame, codec-time and jitter counters (`qDataRecord`). Encode and decode
// timings come as a start call and a completion call (start false) matched by the frame key.
class TLKQDataRecording {
 public:
  virtual ~TLKQDataRecording() = default;
  virtual void addAudioData(int64_t bytes, int64_t uid) = 0;
  virtual void addVideoMainData(int64_t bytes, int64_t uid) = 0;
  virtual void addVideoThumbData(int64_t bytes, int64_t uid) = 0;
  virtual void addVideoMainFrame(int64_t count, int64_t uid) = 0;
  virtual void addVideoThumbFrame(int64_t count, int64_t uid) = 0;
  virtual void recordFrame(int64_t uid) = 0;
  virtual void recordLostFrame(int64_t uid, int32_t count) = 0;
  virtual void recordVideoEncodeStart(bool start, bool encodeSuccess, bool isThumb, int32_t key,
                                      int64_t timeMs) = 0;
  virtual void recordVideoDecodeStart(bool start, int64_t decodeUid, bool success, int16_t key,
                                      int64_t timeMs) = 0;
  virtual void recordJitter(int64_t uid, int32_t bufferLength) = 0;
  // `block` answers the jitter buffer's current loss percentage; the recorder calls it on the quality
  // queue, so the buffer must hand it over through a weak reference and read its value atomically.
  virtual void registerJitterLostRecord(int64_t uid, std::function<int32_t()> block) = 0;
};

// A recorder with per-member results for every clock minute (XLA results).
class TLKXLAProtocol {
 public:
  virtual ~TLKXLAProtocol() = default;
  // Starts the member's minute timer: first tick after `firstDelaySeconds`, then every 60 s.
  virtual void startTimerFirst(int32_t firstDelaySeconds, int64_t uid) = 0;
  // The member left: its minutes read -2 until it joins again.
  virtual void leavedTime(int64_t timeMs, int64_t uid) = 0;
  virtual void joinUid(int64_t uid) = 0;
};

// A member's playing spans and stalls of one medium (`audioLostRateCollection`, `videoLostRateCollection`).
class TLKLostRateRecording : public TLKXLAProtocol {
 public:
  virtual void start(int64_t uid, int64_t timeMs) = 0;
  virtual void end(int64_t uid, int64_t timeMs) = 0;
  virtual void startFreeze(int64_t uid, int64_t timeMs) = 0;
  virtual void endFreeze(int64_t uid, int64_t timeMs) = 0;
  virtual void setEnable(bool enable, int64_t uid, int64_t timeMs) = 0;
  // Every known member at once (the application went to the background or came back).
  virtual void enableAll(bool enable, int64_t timeMs) = 0;
  virtual void endAllWithTime(int64_t timeMs) = 0;
};

// Members' round trips and media periods (`qRTTRecord`).
class TLKRTTRecording : public TLKXLAProtocol {
 public:
  virtual void startAudio(bool start, int64_t timeMs, int64_t uid) = 0;
  virtual void startVideo(bool start, int64_t timeMs, int64_t uid) = 0;
  virtual void saveRTT(int32_t rttMs, int64_t uid) = 0;  // -1 unknown
};

// Link figures of one second's call status that the report keeps.
struct TLKQNetworkStatus {
  int32_t bandwidthDown = 0, bandwidthUp = 0;
  int32_t downRTT = 0, meRTT = 0;
  int32_t lossRateDown = 0, lossRateUp = 0;
};

// The report's sections and the measurements that feed them (condition, core, important, detail).
class TLKQualitySectionRecording {
 public:
  virtual ~TLKQualitySectionRecording() = default;
  // First audio from a member, server time.
  virtual void startTime(int64_t serverTimeMs, int64_t uid) = 0;
  // The condition's `denoise_level`: set, or lowered to the smaller value.
  virtual void setDenoiseLevel(int32_t level) = 0;
  virtual void lowerDenoiseLevel(int32_t level) = 0;
  // First-video measurement.
  virtual void receiveIFrameForUid(int64_t uid, int64_t timeMs) = 0;
  virtual void requestUid(int64_t uid, int64_t timeMs) = 0;
  virtual void setNoVideoUid(int64_t uid) = 0;
  // Picture size of a stream: the own main or thumbnail stream, or a member's received main stream.
  virtual void recordWidth(int32_t width, int32_t height, int64_t uid, bool isThumb) = 0;
  virtual void joinSessionStart(int64_t timeMs) = 0;
  virtual void joinSessionSuccess(int64_t timeMs) = 0;
  // Peer-to-peer usage record.
  virtual void p2pStart(int64_t timeMs) = 0;
  virtual void p2pPause(int64_t timeMs) = 0;
  virtual void p2pEnd(int64_t timeMs) = 0;
  // Cumulative traffic counters of the transport session.
  virtual void recordTraffic(int64_t p2pIn, int64_t p2pForwardOut, int64_t relayIn, int64_t relayOut) = 0;
  virtual void recordCPUUsage(float cpuUsage, float cpuUsageSelf) = 0;
  virtual void recordScore(int32_t score) = 0;
  virtual void recordNetworkStatus(const TLKQNetworkStatus& status) = 0;
};

// One second's network samples for the real-time report.
struct TLKQRNetworkSample {
  int32_t score = 0;
  int32_t lostDown = 0, lostUp = 0;
  int32_t jitterCount = 0;
  int32_t RTT = 0;
  int32_t bandWidthUp = 0, bandWidthDown = 0;
  int32_t jitterBufferLostRate = 0;
};

// The per-minute real-time report of the call.
class TLKRealTimeRecording {
 public:
  virtual ~TLKRealTimeRecording() = default;
  virtual void addNetworkSample(const TLKQRNetworkSample& sample) = 0;
  virtual void setNetworkReachable(int32_t reachable) = 0;
  virtual void recordCPU(float total, float totalSelf) = 0;
  // Queues the connection message (once per report).
  virtual void sendCondition() = 0;
};

}  // namespace tlk
