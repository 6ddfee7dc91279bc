#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Runtime/Queue.h"
#include "Transport/Net/DataMessage.h"
#include "Transport/Net/NatsConnection.h"

namespace tlk {
class TLKLogger;
}

namespace tlk::net {

class AcknowledgedOutbox;

// A member's end of its call's data channel on the real network (see DataRelay): messages go to the
// signalling service in order, each until acknowledged, and come back in the call's one order —
// fetched when the service says there are new ones, and once a second in case a note was lost. Each
// message is handed on once; those sent before this member joined are not.
class NetDataChannel : public std::enable_shared_from_this<NetDataChannel> {
 public:
  using Deliver = std::function<void(const DataMessage&)>;
  // A message travels in parts of this size at most (a NATS message holds a megabyte).
  static constexpr size_t kPartBytes = 512 * 1024;

  // None when the connection cannot take notes or answers.
  static std::shared_ptr<NetDataChannel> open(std::shared_ptr<Queue> queue,
                                              std::shared_ptr<NatsConnection> connection,
                                              std::string subjectPrefix, int64_t me, int64_t sessionId,
                                              Deliver deliver, TLKLogger& logger);
  ~NetDataChannel();
  // False when the message is larger than a transport session's data messages may be.
  bool send(int64_t to, int16_t seqId, std::string context, std::string data);
  // Whether the service told where this member's share starts: from then on nothing is missed.
  bool started();
  // How many times the service answered this member's asking for new messages.
  uint64_t answers();
  void close();

 private:
  NetDataChannel(std::shared_ptr<Queue> queue, std::shared_ptr<NatsConnection> connection, std::string prefix,
                 int64_t me, int64_t sessionId, Deliver deliver, TLKLogger& logger);
  // On the queue: asks for what is new and hands it on, as long as there is more.
  void fetch();
  // On the queue: hands a message on, once all its parts are here.
  void take(const DataMessage& m);

  std::shared_ptr<Queue> queue_;
  std::shared_ptr<NatsConnection> connection_;
  const std::string prefix_;
  const int64_t me_, sessionId_;
  Deliver deliver_;
  TLKLogger& logger_;
  std::shared_ptr<AcknowledgedOutbox> outbox_;
  std::unique_ptr<NatsConnection::Subscription> notes_;
  TimerHandle poll_;
  std::mutex mutex_;
  bool closed_ = false;
  bool fetchQueued_ = false;
  uint64_t nextId_ = 0;
  uint64_t answers_ = 0;
  std::optional<uint64_t> cursor_;  // the last sequence looked at; none until the start is known
  // Messages whose parts are still coming, by sender and the sender's number (on the queue only).
  std::map<std::pair<int64_t, uint64_t>, DataMessage> partial_;
};

}  // namespace tlk::net
