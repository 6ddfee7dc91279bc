#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "Transport/LinkMeasurements.h"
#include "Transport/MemberMediaPresence.h"
#include "Transport/Sim/SimDataChannel.h"
#include "Transport/Sim/SimNetwork.h"
#include "Transport/TLKTransportSession.h"
#include "Transport/TLKTransportSessionWithAppState.h"

namespace tlk::sim {

// A client's call session on the simulated network: sends through the relay, measures what it
// receives, probes the round trip and estimates the bandwidth once a second. Data messages are
// reliable and arrive in the relay's call-wide order (see TLKTransportSession).
class SimSession final : public TLKTransportSessionWithAppState,
                         public std::enable_shared_from_this<SimSession> {
 public:
  SimSession(SimNetwork& network, HostId host, int64_t sessionId, int64_t vuid,
             std::vector<std::string> relays);
  ~SimSession() override;
  // Starts the per-second work; separate from construction because it needs shared_from_this.
  void start();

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
  // What the call reported last: score and jitter-buffer loss.
  std::pair<int32_t, int32_t> lastNetworkInfo() const;
  void close() override;
  void sendAudioData(std::span<const uint8_t> data, std::span<const uint8_t> context, int16_t seqId) override;
  void sendVideoData(std::span<const uint8_t> data, std::span<const uint8_t> context, int16_t seqId,
                     bool isIFrame, bool isThumb) override;
  void askForIFrameFrom(int64_t uid) override;
  void sendData(std::span<const uint8_t> data, std::span<const uint8_t> context, int16_t seqId) override;
  void sendData(std::span<const uint8_t> data, std::span<const uint8_t> context, int16_t seqId,
                int64_t to) override;

  // From the client's transport, for packets of this session.
  void onPacket(const SimPacket& packet);
  bool isClosed() const;
  int relayChanges() const;

 private:
  using Events = MemberMediaPresence::Events;

  void send(SimPacket packet);
  void sendMedia(MediaKind kind, std::span<const uint8_t> data, std::span<const uint8_t> context,
                 int16_t seqId, int64_t to, bool isIFrame, bool isThumb);
  void sendAppState() override;
  void tick();
  void emit(const Events& events);
  // Reliable data channel: resends what the relay has not acknowledged.
  void armDataResend();
  void resendData();

  SimNetwork& network_;
  const HostId host_;
  const int64_t sessionId_;
  const int64_t vuid_;
  const std::vector<std::string> relays_;
  std::shared_ptr<Queue> queue_;
  TimerHandle ticker_;

  mutable std::mutex mutex_;
  std::vector<int64_t> activeParticipants_;
  int32_t initNet_ = 0;
  bool closed_ = false;
  LowBandwidthVideoGate lowBandwidthGate_;
  int relayChanges_ = 0;
  uint32_t upSeq_ = 0;
  uint64_t bytesIn_ = 0, bytesOut_ = 0;            // this second
  uint64_t totalBytesIn_ = 0, totalBytesOut_ = 0;  // since the session opened; all through the relay
  std::vector<std::pair<int64_t, int32_t>> peerRtts_;
  std::pair<int32_t, int32_t> networkInfoReported_{0, 0};
  LossCounter downLoss_;
  JitterEstimator jitter_;
  BandwidthEstimator upEstimate_, downEstimate_;
  MemberMediaPresence presence_;
  TLKTransportStatistics stats_;
  int64_t lastReceiveUs_ = 0, lastContentUs_ = 0;
  int32_t stalledSeconds_ = 0;
  int32_t echoReplies_ = 0;  // the relay answering is what ranks it
  int32_t lastLossDown_ = 0;
  const uint64_t dataStream_;
  SimDataSender dataOut_;
  SimDataReceiver dataIn_;
  TimerHandle dataResend_;
  bool dataResendArmed_ = false;
};

}  // namespace tlk::sim
