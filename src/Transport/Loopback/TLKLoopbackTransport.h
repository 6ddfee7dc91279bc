#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Transport/TLKTransportBackend.h"

namespace tlk {

class TLKLoopbackSession;

// The smallest back end: everything sent is kept for inspection, and a test (or the application
// of the default instance) injects what the service receives.
class TLKLoopbackTransport final : public TLKTransportBackend {
 public:
  struct SentSignal {
    TLKSignalPacket packet;
    std::optional<int64_t> to;
  };

  void attach(TLKSdwan& service) override;
  void detach() override;
  void sendSignal(const TLKSignalPacket& packet, std::optional<int64_t> to) override;
  std::shared_ptr<TLKTransportSession> newTransportSession(int64_t sessionId,
                                                           const std::vector<std::string>& relays,
                                                           int32_t type) override;
  std::vector<std::string> selectedUdpRelays() const override;
  int64_t serverClockOffsetMs() const override;
  void resetSignalChannel() override;
  bool isAppInBackground() const override;
  void getRealtimeReportAddress(const std::vector<std::string>& ignoreList,
                                TLKAddressCompletion completion) override;
  void reportCallQuality(const Dict& reports, TLKUploadCompletion completion) override;
  void reportFrameData(const Dict& frameData, TLKUploadCompletion completion) override;

  // The quality server; answers on the attached service's main queue. Null before `attach`.
  TLKQualityCollector* qualityCollector() const { return collector_.get(); }

  // Hands a packet to the attached service as if it had arrived.
  void deliver(TLKSignalPacket packet);
  std::vector<SentSignal> sentSignals() const;
  void clearSentSignals();
  std::vector<std::shared_ptr<TLKLoopbackSession>> sessions() const;
  int resetCount() const;

  void setSelectedUdpRelays(std::vector<std::string> relays);
  void setServerClockOffsetMs(int64_t offset);
  void setAppInBackground(bool background);

 private:
  mutable std::mutex mutex_;
  TLKSdwan* service_ = nullptr;
  std::vector<SentSignal> sent_;
  std::vector<std::shared_ptr<TLKLoopbackSession>> sessions_;
  std::vector<std::string> relays_;
  int64_t serverClockOffsetMs_ = 0;
  bool background_ = false;
  int resets_ = 0;
  std::unique_ptr<TLKQualityCollector> collector_;
};

}  // namespace tlk
