#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Transport/Net/IceLink.h"
#include "Transport/Net/NatsConnection.h"
#include "Transport/Net/NetSignalling.h"
#include "Transport/TLKLoginManager.h"
#include "Transport/TLKTransportBackend.h"

namespace tlk {
class Queue;
}

namespace tlk::net {

class AcknowledgedOutbox;

// A client's back end on a real network: signals travel over NATS to the signalling service
// (tlkit-signal) and back, acknowledged and resent. Runs on the real runtime only.
class NatsTransport final : public TLKTransportBackend {
 public:
  // Reported to the login manager when the server cannot be reached or refuses the login.
  static constexpr int32_t kLoginFailedCode = 503;
  // Signals kept to recognise repeats.
  static constexpr size_t kRecentIds = 1024;

  struct Options {
    NatsEndpoint endpoint;
    std::string subjectPrefix = "tlkit";
  };

  NatsTransport(TLKAccount account, Options options);
  ~NatsTransport() override;

  void attach(TLKSdwan& service) override;
  void detach() override;
  void sendSignal(const TLKSignalPacket& packet, std::optional<int64_t> to) override;
  // Media over the real network is not carried yet: no session.
  std::shared_ptr<TLKTransportSession> newTransportSession(int64_t sessionId,
                                                           const std::vector<std::string>& relays,
                                                           int32_t type) override;
  std::vector<std::string> selectedUdpRelays() const override { return {}; }
  std::string signalChannelStatistics() const override;

  bool isConnected() const;
  // Relays this client may use and their credentials, from the signalling service; empty when it
  // names none or cannot be asked.
  std::vector<TurnServer> turnServers();

 private:
  // The service as the library's threads reach it; outlives this back end for a task still running.
  struct ServiceLink {
    std::mutex mutex;
    TLKSdwan* service = nullptr;
  };

  void onSignal(const NatsConnection::Message& message);

  const TLKAccount account_;
  const Options options_;
  const std::shared_ptr<ServiceLink> link_ = std::make_shared<ServiceLink>();
  mutable std::mutex mutex_;
  std::shared_ptr<NatsConnection> connection_;
  std::unique_ptr<NatsConnection::Subscription> inbox_;
  std::shared_ptr<AcknowledgedOutbox> outbox_;
  RecentIds seen_{kRecentIds};
  int repeats_ = 0;
};

}  // namespace tlk::net
