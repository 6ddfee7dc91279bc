#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Runtime/Queue.h"
#include "Transport/Net/NatsConnection.h"

namespace tlk::net {

// Signals to one receiver, sent in order, each until the receiver acknowledges it: the first try
// waits 1 s for the answer, the next 2 s and so on. A signal no try got through is handed to
// `failed` and the next one goes out. Nothing blocks: answers arrive on the connection's threads and
// the waits are timers of the queue.
class AcknowledgedOutbox : public std::enable_shared_from_this<AcknowledgedOutbox> {
 public:
  static constexpr int kTries = 5;

  // None when the connection cannot take answers.
  static std::shared_ptr<AcknowledgedOutbox> make(std::shared_ptr<Queue> queue,
                                                  std::shared_ptr<NatsConnection> connection,
                                                  std::string subject,
                                                  std::function<void(const std::string&)> failed);
  ~AcknowledgedOutbox();
  // Any thread.
  void send(std::string payload);
  int resent() const;
  size_t pending() const;

 private:
  AcknowledgedOutbox(std::shared_ptr<Queue> queue, std::shared_ptr<NatsConnection> connection,
                     std::string subject, std::function<void(const std::string&)> failed);
  // With the lock held: sends the head as try number `attempt_`, under a fresh answer subject.
  void sendHead();
  void onAnswer(const NatsConnection::Message& answer);
  void onTimeout(uint64_t tryId);

  std::shared_ptr<Queue> queue_;
  std::shared_ptr<NatsConnection> connection_;
  const std::string subject_;
  std::function<void(const std::string&)> failed_;
  const std::string inbox_;
  std::unique_ptr<NatsConnection::Subscription> answers_;
  mutable std::mutex mutex_;
  std::deque<std::string> pending_;
  uint64_t tryId_ = 0;      // names each try's answer subject
  uint64_t headFirst_ = 1;  // the first try of the head: an answer to any later try acknowledges it
  int attempt_ = 0;
  int resent_ = 0;
};

}  // namespace tlk::net
