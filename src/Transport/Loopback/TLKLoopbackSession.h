/*
 * Declares a transport session for tests with two faces. One is the overrides the call code uses;
 * the other is the inspection and injection calls a test uses to see what was sent and to feed in
 * statistics, round trips, relay priority, media and events. All mutable state sits behind one
 * mutex, so both faces may be used from different threads.
 */
#pragma once

#include <mutex>
#include <vector>

#include "Transport/TLKTransportSession.h"
#include "Transport/TLKTransportSessionDelegates.h"

namespace tlk {

// A session that keeps what is sent on it and lets a test deliver media and events to its delegates.
class TLKLoopbackSession final : public TLKTransportSessionWithDelegates {
 public:
  // Which send produced a record; both sendData overloads give Data.
  enum class Kind { Audio, Video, Data };
  // One recorded send, with owned copies of the payload and the context.
  struct Sent {
    Kind kind;
    std::vector<uint8_t> data;
    std::vector<uint8_t> context;
    int16_t seqId;
    std::optional<int64_t> to;  // unicast data only
    // Set only by sendVideoData.
    bool isIFrame = false, isThumb = false;
  };

  // sessionId, vuid and relays stay fixed for the session's life.
  TLKLoopbackSession(int64_t sessionId, int64_t vuid, std::vector<std::string> relays);

  int64_t sessionID() const override { return sessionId_; }
  int64_t vuid() const override { return vuid_; }
  void setInitNet(int32_t net) override;
  void setActiveParticipants(std::vector<int64_t> uids) override;
  std::vector<int64_t> activeParticipants() const override;
  void changeRelay(const Dict& newRelay) override;
  std::optional<int64_t> relayPriority() const override;
  int32_t relayPriorityConfidenceLevel() const override;
  void setBandwidthUpperLimit(uint32_t kbps) override;
  uint32_t bandwidthUpperLimit() const override;
  std::array<int32_t, 7> networkInfo(int64_t uid) const override;
  TLKTransportStatistics statistics() const override;
  std::vector<std::pair<int64_t, int32_t>> downRTT() const override;
  void reportNetworkInfo(int32_t score, int32_t jitterBufferLossRate) override;
  void close() override;
  void sendAudioData(std::span<const uint8_t> data, std::span<const uint8_t> context, int16_t seqId) override;
  void sendVideoData(std::span<const uint8_t> data, std::span<const uint8_t> context, int16_t seqId,
                     bool isIFrame, bool isThumb) override;
  void askForIFrameFrom(int64_t uid) override;
  void sendData(std::span<const uint8_t> data, std::span<const uint8_t> context, int16_t seqId) override;
  void sendData(std::span<const uint8_t> data, std::span<const uint8_t> context, int16_t seqId,
                int64_t to) override;
  void setAppMuted(bool muted) override;
  void setAppInterrupted(bool interrupted) override;
  void setAppAudioInterrupted(bool interrupted) override;
  void setAppForeground(bool foreground) override;
  void setAppCameraOn(bool on) override;

  // What the app-state setters, setInitNet and setBandwidthUpperLimit last stored. The defaults
  // are unmuted, in the foreground, camera off, initNet 0 and limit 0.
  struct AppState {
    bool muted = false, interrupted = false, audioInterrupted = false, foreground = true, cameraOn = false;
    int32_t initNet = 0;
    uint32_t bandwidthUpperLimit = 0;
  };

  // Inspection and injection for tests.
  std::vector<Sent> sent() const;
  // Members asked for a key frame, in order.
  std::vector<int64_t> iFrameRequests() const;
  AppState appState() const;
  bool isClosed() const;
  // Read without the lock, because relays_ is const and set only in the constructor.
  const std::vector<std::string>& relays() const { return relays_; }
  // Replaces what statistics() returns.
  void setStatistics(const TLKTransportStatistics& stats);
  // Replaces the list downRTT() returns.
  void setDownRTT(std::vector<std::pair<int64_t, int32_t>> rtts);
  // Every (score, jitter-buffer loss) the call reported, in order.
  std::vector<std::pair<int32_t, int32_t>> reportedNetworkInfo() const;
  // A confidence level left out is stored as 0.
  void setRelayPriority(std::optional<int64_t> priority, int32_t confidenceLevel = 0);
  // These call the delegates as if the data had arrived from `from`, whether or not the session is
  // closed.
  void deliverAudio(std::span<const uint8_t> data, std::span<const uint8_t> context, int16_t seqId,
                    int64_t from);
  void deliverVideo(std::span<const uint8_t> data, std::span<const uint8_t> context, int16_t seqId,
                    int64_t from);
  void deliverData(std::span<const uint8_t> data, std::span<const uint8_t> context, int16_t seqId,
                   int64_t from);
  void deliverEvent(int32_t event, int64_t uid);

 private:
  void record(Sent sent);

  const int64_t sessionId_;
  const int64_t vuid_;
  const std::vector<std::string> relays_;
  // Mutable so the const getters can lock it; it guards every field declared below it.
  mutable std::mutex mutex_;
  std::vector<int64_t> activeParticipants_;
  std::optional<int64_t> relayPriority_;
  int32_t relayPriorityConfidenceLevel_ = 0;
  TLKTransportStatistics stats_;
  std::vector<std::pair<int64_t, int32_t>> downRTT_;
  std::vector<std::pair<int32_t, int32_t>> networkInfoReports_;
  AppState appState_;
  std::vector<Sent> sent_;
  std::vector<int64_t> iFrameRequests_;
  // Set by close and never cleared.
  bool closed_ = false;
};

}  // namespace tlk
