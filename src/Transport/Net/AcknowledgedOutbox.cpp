/*
 * Delivers queued payloads to one NATS subject, one at a time: only the head of `pending_` is in
 * flight. The head is published as a request whose reply subject is the outbox's inbox plus a
 * fresh try number. Each try arms a queue timer. An ack whose try number is at or past
 * `headFirst_` pops the head and sends the next payload. A timeout of the latest try resends until
 * kTries tries are spent, then drops the head to `failed`. All state sits under one mutex, and the
 * timers and the subscription hold the outbox only weakly.
 */
#include "Transport/Net/AcknowledgedOutbox.h"

#include <string>

#include "Transport/Net/NetSignalling.h"

namespace tlk::net {

std::shared_ptr<AcknowledgedOutbox> AcknowledgedOutbox::make(std::shared_ptr<Queue> queue,
                                                             std::shared_ptr<NatsConnection> connection,
                                                             std::string subject,
                                                             std::function<void(const std::string&)> failed) {
  std::shared_ptr<AcknowledgedOutbox> outbox(
      new AcknowledgedOutbox(std::move(queue), std::move(connection), std::move(subject), std::move(failed)));
  std::weak_ptr<AcknowledgedOutbox> weak = outbox;
  // One subscription covers every try number under the inbox and holds a weak pointer, so answers
  // that arrive after the outbox is gone are ignored.
  outbox->answers_ = outbox->connection_->subscribe(outbox->inbox_ + ".*", "", [weak](const auto& answer) {
    if (auto self = weak.lock()) self->onAnswer(answer);
  });
  return outbox->answers_ ? outbox : nullptr;
}

AcknowledgedOutbox::AcknowledgedOutbox(std::shared_ptr<Queue> queue,
                                       std::shared_ptr<NatsConnection> connection, std::string subject,
                                       std::function<void(const std::string&)> failed)
    : queue_(std::move(queue)),
      connection_(std::move(connection)),
      subject_(std::move(subject)),
      failed_(std::move(failed)),
      inbox_(NatsConnection::newInbox()) {}

AcknowledgedOutbox::~AcknowledgedOutbox() = default;

void AcknowledgedOutbox::send(std::string payload) {
  std::lock_guard lock(mutex_);
  pending_.push_back(std::move(payload));
  // Only a send into an empty queue starts a try; otherwise the payload waits until the head is
  // settled.
  if (pending_.size() == 1) {
    // The next try number becomes the head's first, so answers to tries of the previous head fall
    // below it.
    headFirst_ = tryId_ + 1;
    sendHead();
  }
}

void AcknowledgedOutbox::sendHead() {
  const uint64_t tryId = ++tryId_;
  connection_->publishRequest(subject_, inbox_ + "." + std::to_string(tryId), pending_.front());
  // Waits attempt + 1 seconds: 1 s, 2 s and so on up to 5 s across the kTries tries, 15 s in all
  // before giving up.
  queue_->after(double(attempt_ + 1), [weak = weak_from_this(), tryId] {
    if (auto self = weak.lock()) self->onTimeout(tryId);
  });
}

void AcknowledgedOutbox::onAnswer(const NatsConnection::Message& answer) {
  const auto dot = answer.subject.rfind('.');
  uint64_t tryId = 0;
  try {
    // An answer whose subject has no number after its last dot is ignored.
    tryId = std::stoull(answer.subject.substr(dot + 1));
  } catch (...) {
    return;
  }
  std::lock_guard lock(mutex_);
  // A late answer to an earlier try of the head acknowledges it too; one to a former head does not.
  if (answer.data != kSignalAck || pending_.empty() || tryId < headFirst_) return;
  pending_.pop_front();
  attempt_ = 0;
  if (!pending_.empty()) {
    headFirst_ = tryId_ + 1;
    sendHead();
  }
}

void AcknowledgedOutbox::onTimeout(uint64_t tryId) {
  std::string lost;
  {
    std::lock_guard lock(mutex_);
    if (tryId != tryId_ || pending_.empty()) return;  // answered meanwhile
    if (++attempt_ < kTries) {
      ++resent_;
      sendHead();
      return;
    }
    lost = std::move(pending_.front());
    pending_.pop_front();
    attempt_ = 0;
    if (!pending_.empty()) {
      headFirst_ = tryId_ + 1;
      sendHead();
    }
  }
  // The failure callback runs after the lock is released, so it may call `send`.
  if (failed_) failed_(lost);
}

int AcknowledgedOutbox::resent() const {
  std::lock_guard lock(mutex_);
  return resent_;
}

size_t AcknowledgedOutbox::pending() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

}  // namespace tlk::net
