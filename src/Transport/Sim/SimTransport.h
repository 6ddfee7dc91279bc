#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "Transport/Sim/SimNetwork.h"
#include "Transport/TLKLoginManager.h"
#include "Transport/TLKTransportBackend.h"

namespace tlk::sim {

class SimServer;
class SimSession;
class SimSignalChannel;

// One client's back end on the simulated network: signalling to the server and the call's session.
class SimTransport final : public TLKTransportBackend {
 public:
  SimTransport(SimNetwork& network, SimServer& server, TLKAccount account, std::string name = {});
  ~SimTransport() override;

  void attach(TLKSdwan& service) override;
  void detach() override;
  void sendSignal(const TLKSignalPacket& packet, std::optional<int64_t> to) override;
  std::shared_ptr<TLKTransportSession> newTransportSession(int64_t sessionId,
                                                           const std::vector<std::string>& relays,
                                                           int32_t type) override;
  std::vector<std::string> selectedUdpRelays() const override;
  int64_t serverClockOffsetMs() const override { return serverClockOffsetMs_; }
  // A reset builds the signal channel anew, which also revives a stale one.
  void resetSignalChannel() override;
  bool isAppInBackground() const override { return background_; }
  std::string signalChannelStatistics() const override;
  void getRealtimeReportAddress(const std::vector<std::string>& ignoreList,
                                TLKAddressCompletion completion) override;
  void reportCallQuality(const Dict& reports, TLKUploadCompletion completion) override;
  void reportFrameData(const Dict& frameData, TLKUploadCompletion completion) override;

  HostId host() const { return host_; }
  int64_t uid() const { return account_.vuid; }
  TLKSdwan* service() const { return service_; }
  SimNetwork& network() { return network_; }
  // Signals reach a background client as pushes.
  void setAppInBackground(bool background);
  void setServerClockOffsetMs(int64_t offset) { serverClockOffsetMs_ = offset; }
  int resetCount() const;
  // A stale signal channel (say, a lapsed NAT binding) silently loses every signal to this client
  // until the channel is reset; media are not affected.
  void setSignalChannelStale(bool stale);
  // The session that is still open, if any.
  std::shared_ptr<SimSession> currentSession() const;
  const SimSignalChannel& signalChannel() const { return *signalChannel_; }

 private:
  void onPacket(const SimPacket& packet);

  SimNetwork& network_;
  SimServer& server_;
  TLKAccount account_;
  HostId host_;
  TLKSdwan* service_ = nullptr;
  int64_t serverClockOffsetMs_ = 0;
  bool background_ = false;
  int resets_ = 0;
  bool signalChannelStale_ = false;
  mutable std::mutex mutex_;
  std::weak_ptr<SimSession> session_;
  std::shared_ptr<Queue> signalQueue_;
  std::unique_ptr<SimSignalChannel> signalChannel_;
};

}  // namespace tlk::sim
