#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Transport/Net/NatsConnection.h"

namespace tlk {
class TLKLogger;
}

namespace tlk::net {

// The data channel of calls on the real network, beside the signalling service: a member's message
// (on "<prefix>.data.<uid>") is taken only from a member of the call it names, kept in the call's
// subject of one JetStream stream — whose order is the call's one order — and then acknowledged;
// the other members are told ("<prefix>.datanote.<uid>") and fetch what is for them
// ("<prefix>.datafetch.<uid>") from where they are. A resent message is kept once. Nothing lives in
// the relay itself: any instance may answer any request.
class DataRelay {
 public:
  static constexpr char kStream[] = "TLKIT_DATA";
  // Messages and bytes one fetch answers with at most (beyond a single message, which holds a part
  // of at most NetDataChannel::kPartBytes).
  static constexpr size_t kFetchMessages = 64;
  static constexpr size_t kFetchBytes = 512 * 1024;
  static constexpr int64_t kKeptMs = 24 * 3600 * 1000;

  // None, with the reason, when the stream or the subscriptions cannot be had.
  static std::unique_ptr<DataRelay> start(std::shared_ptr<NatsConnection> connection, NatsKeyValue& calls,
                                          std::string subjectPrefix, TLKLogger& logger, std::string* error);
  ~DataRelay();

 private:
  DataRelay(std::shared_ptr<NatsConnection> connection, NatsKeyValue& calls, std::string prefix,
            TLKLogger& logger);
  void onSend(const NatsConnection::Message& message);
  void onFetch(const NatsConnection::Message& message);
  // The members in the call when `uid` is one of them; empty otherwise.
  std::vector<int64_t> membersWith(int64_t sid, int64_t uid);
  std::string callSubject(int64_t sid) const;

  std::shared_ptr<NatsConnection> connection_;
  NatsKeyValue& calls_;
  const std::string prefix_;
  TLKLogger& logger_;
  std::unique_ptr<NatsStream> stream_;
  std::unique_ptr<NatsConnection::Subscription> sends_, fetches_;
};

}  // namespace tlk::net
