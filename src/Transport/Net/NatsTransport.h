#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Transport/Net/IceDescriptionExchange.h"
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
class NetSession;

// A client's back end on a real network: signals travel over NATS to the signalling service
// (tlkit-signal) and back, acknowledged and resent; a call's media goes over ICE links between its
// members (see NetSession), whose descriptions travel over NATS too. Runs on the real runtime only.
class NatsTransport final : public TLKTransportBackend {
 public:
  // Reported to the login manager when the server cannot be reached or refuses the login.
  static constexpr int32_t kLoginFailedCode = 503;
  // Signals kept to recognise repeats.
  static constexpr size_t kRecentIds = 1024;

  struct Options {
    NatsEndpoint endpoint;
    std::string subjectPrefix = "tlkit";
    // For the media links: addresses to use (empty: every interface but loopback), relays only.
    std::vector<std::string> iceAddresses;
    bool iceForceRelay = false;
  };

  NatsTransport(TLKAccount account, Options options);
  ~NatsTransport() override;

  // Attaching only makes the service known; `connect` goes online.
  void attach(TLKSdwan& service) override;
  // Connects and logs in; false (the login manager hears why) when the server cannot be reached or
  // refuses. Called once the application takes signals — its call manager is made — since signals
  // arriving before that would find nobody to take them.
  bool connect();
  void detach() override;
  void sendSignal(const TLKSignalPacket& packet, std::optional<int64_t> to) override;
  std::shared_ptr<TLKTransportSession> newTransportSession(int64_t sessionId,
                                                           const std::vector<std::string>& relays,
                                                           int32_t type) override;
  // Calls name their relays; here media takes ICE links, each choosing a TURN relay only when it must.
  std::vector<std::string> selectedUdpRelays() const override { return {kIceRelayName}; }
  static constexpr char kIceRelayName[] = "ice";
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
  void onDescription(int64_t from, int64_t sessionId, const IceDescription& description);

  const TLKAccount account_;
  const Options options_;
  const std::shared_ptr<ServiceLink> link_ = std::make_shared<ServiceLink>();
  mutable std::mutex mutex_;
  std::shared_ptr<NatsConnection> connection_;
  std::unique_ptr<NatsConnection::Subscription> inbox_;
  std::shared_ptr<AcknowledgedOutbox> outbox_;
  std::shared_ptr<IceDescriptionExchange> exchange_;
  std::map<int64_t, std::weak_ptr<NetSession>> sessions_;
  RecentIds seen_{kRecentIds};
  int repeats_ = 0;
};

// The relays a client may use and their credentials, asked of the signalling service on `subject`;
// empty when it names none or does not answer.
std::vector<TurnServer> fetchTurnServers(NatsConnection& connection, const std::string& subject);

}  // namespace tlk::net
