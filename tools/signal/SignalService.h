#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Server/TLKSignalRules.h"
#include "Transport/Net/NatsConnection.h"
#include "Transport/Net/TurnCredentials.h"

namespace tlk {
class Queue;
class Runtime;
class TLKLogger;
}  // namespace tlk

namespace tlk::net {

class AcknowledgedOutbox;
class DataRelay;

// The signalling service of the real network: takes every client's signals from NATS (as one of a
// queue group, so that any number of instances share the work), applies the signalling rules to the
// call sessions kept in a JetStream key-value bucket, and delivers the resulting signals to their
// clients, acknowledged and resent. Beside it runs the calls' data channel (DataRelay). It keeps no
// call state of its own: any instance may die at any time and the others go on from the bucket.
class SignalService {
 public:
  struct Options {
    NatsEndpoint endpoint;
    std::string subjectPrefix = "tlkit";
    std::string bucket = "tlkit-calls";
    // A session nobody touched for this long is forgotten.
    int64_t sessionTtlMs = 24 * 3600 * 1000;
    // Relays whose credentials clients get, valid this long, made with the secret shared with them.
    std::vector<TurnServerAddress> turnServers;
    std::string turnSecret;
    int64_t turnCredentialSeconds = 12 * 3600;
  };
  static constexpr int kCommitTries = 16;

  // None, with the reason in `error`, when NATS or the bucket cannot be reached.
  static std::unique_ptr<SignalService> start(Runtime& runtime, TLKLogger& logger, Options options,
                                              std::string* error = nullptr);
  ~SignalService();

 private:
  SignalService(Runtime& runtime, TLKLogger& logger, Options options);
  void onSignal(const NatsConnection::Message& message);
  void onTurnRequest(const NatsConnection::Message& message);
  void deliver(TLKSignalDelivery delivery);

  Runtime& runtime_;
  TLKLogger& logger_;
  const Options options_;
  TLKSignalRules rules_;
  std::shared_ptr<NatsConnection> connection_;
  std::unique_ptr<NatsKeyValue> calls_;
  std::unique_ptr<DataRelay> data_;
  std::shared_ptr<Queue> deliveries_;
  std::mutex mutex_;
  std::map<int64_t, std::shared_ptr<AcknowledgedOutbox>> outboxes_;
  std::unique_ptr<NatsConnection::Subscription> signals_;
  std::unique_ptr<NatsConnection::Subscription> turnRequests_;
};

}  // namespace tlk::net
