/*
 * Runs the signalling service. start connects to NATS, opens the calls bucket and starts the data
 * relay, then subscribes queue-group handlers for signals and TURN requests; any failure gives
 * nullptr. onSignal applies the rules to sessions through a fresh KvSessionStore on each attempt
 * and retries on a commit conflict. Only after a successful commit does it hand the resulting
 * signals to one acknowledged outbox per recipient, driven by a serial queue, and acknowledge the
 * sender. onTurnRequest answers with time-limited relay credentials. outboxes_ is the only state
 * shared between handlers, guarded by mutex_.
 */
#include "SignalService.h"

#include <future>

#include "DataRelay.h"
#include "KvSessionStore.h"
#include "Runtime/Dict.h"
#include "Runtime/Runtime.h"
#include "Runtime/Uuid.h"
#include "Transport/Net/AcknowledgedOutbox.h"
#include "Transport/Net/NetSignalling.h"
#include "Transport/TLKLog.h"

namespace tlk::net {

// The bucket and the relay exist before the subscriptions, so no handler runs without calls_ or
// data_.
std::unique_ptr<SignalService> SignalService::start(Runtime& runtime, TLKLogger& logger, Options options,
                                                    std::string* error) {
  std::unique_ptr<SignalService> service(new SignalService(runtime, logger, std::move(options)));
  service->connection_ = NatsConnection::connect(service->options_.endpoint, error);
  if (!service->connection_) return nullptr;
  service->calls_ = NatsKeyValue::open(*service->connection_, service->options_.bucket,
                                       service->options_.sessionTtlMs, error);
  if (!service->calls_) return nullptr;
  service->data_ = DataRelay::start(service->connection_, *service->calls_, service->options_.subjectPrefix,
                                    logger, error);
  if (!service->data_) return nullptr;
  // The handlers hold this raw pointer; the destructor drops their subscriptions first.
  auto* self = service.get();
  service->signals_ =
      service->connection_->subscribe(service->options_.subjectPrefix + ".signal.*", kSignalServiceQueueGroup,
                                      [self](const NatsConnection::Message& m) { self->onSignal(m); });
  service->turnRequests_ =
      service->connection_->subscribe(service->options_.subjectPrefix + ".turn.*", kSignalServiceQueueGroup,
                                      [self](const NatsConnection::Message& m) { self->onTurnRequest(m); });
  if (!service->signals_ || !service->turnRequests_) {
    if (error) *error = "cannot subscribe to the clients' requests";
    return nullptr;
  }
  TLK_LOG(logger, TLKLogLevelInfo, "signal service: serving %@ on %@", service->options_.subjectPrefix,
          service->options_.endpoint.url);
  return service;
}

SignalService::SignalService(Runtime& runtime, TLKLogger& logger, Options options)
    : runtime_(runtime),
      logger_(logger),
      options_(std::move(options)),
      rules_(logger, [&runtime] { return runtime.clock().wallMs(); }),
      deliveries_(runtime.makeSerialQueue("com.tlkit.signal.delivery")) {}

// The incoming handlers stop before the outboxes are cleared, so no new delivery can recreate one.
SignalService::~SignalService() {
  signals_.reset();
  turnRequests_.reset();
  data_.reset();
  // Deliveries still being tried stop; the one running now finishes before the service goes.
  {
    std::lock_guard lock(mutex_);
    outboxes_.clear();
  }
  std::promise<void> idle;
  // The queue is serial, so this empty task runs only after every task queued before it.
  deliveries_->async([&idle] { idle.set_value(); });
  idle.get_future().wait();
}

void SignalService::onSignal(const NatsConnection::Message& message) {
  const auto from = uidAfter(message.subject, options_.subjectPrefix + ".signal.");
  // Refused signals get no answer.
  if (!from || message.data.size() > kMaxSignalBytes) {
    TLK_LOG(logger_, TLKLogLevelWarning, "signal service: message on %@ of %ld bytes refused",
            message.subject, long(message.data.size()));
    return;
  }
  const auto d = dict::parse(message.data);
  // The session and the signal id are read only from an object; anything else still goes to the
  // rules, as an empty Dict when parsing failed.
  const auto sid = d && d->is_object() ? dict::getInt64(*d, "s") : std::nullopt;
  const auto id = d && d->is_object() ? dict::getString(*d, "id") : std::nullopt;
  bool handled = false;
  // Each attempt uses a new store, so after a conflict the sessions are read again from the
  // bucket.
  for (int attempt = 0; attempt < kCommitTries && !handled; ++attempt) {
    KvSessionStore store(*calls_);
    // handledBefore also records the id in this store, so a successful commit stores it with the
    // session. When the store has failed, the signal falls through to the rules, and commit then
    // reports Failed.
    if (sid && id && store.handledBefore(*sid, *from, *id) && !store.failed()) {
      handled = true;  // a resend after a lost answer: answered again, not handled again
      break;
    }
    auto deliveries = rules_.handle(*from, d.value_or(Dict()), store);
    const auto result = store.commit();
    // Deliveries of a conflicting attempt are dropped, so a retried signal is delivered only once.
    if (result == KvSessionStore::Commit::Conflict) continue;
    if (result == KvSessionStore::Commit::Failed) break;
    for (auto& delivery : deliveries) deliver(std::move(delivery));
    handled = true;
  }
  if (!handled) {
    // Unanswered, the client sends it again.
    TLK_LOG(logger_, TLKLogLevelError,
            "signal service: the call store failed; a signal of %lld is not handled yet", *from);
    return;
  }
  // The acknowledgement is sent only after the sessions are stored.
  if (!message.reply.empty()) connection_->publish(message.reply, kSignalAck);
}

void SignalService::onTurnRequest(const NatsConnection::Message& message) {
  const auto uid = uidAfter(message.subject, options_.subjectPrefix + ".turn.");
  if (!uid || message.reply.empty()) return;
  // Expiry is in seconds: a wall clock of 5,000,000 ms with the default 43,200 seconds gives
  // 48,200.
  const int64_t expires = runtime_.clock().wallMs() / 1000 + options_.turnCredentialSeconds;
  Dict relays = Dict::array();
  // Without a secret, the answer is an empty relay list, still with its expiry.
  if (!options_.turnSecret.empty()) {
    for (const auto& relay : options_.turnServers) {
      const auto c = turnCredentials(relay, options_.turnSecret, *uid, expires);
      relays.push_back(Dict{{"host", c.host}, {"port", c.port}, {"user", c.user}, {"password", c.password}});
    }
  }
  connection_->publish(message.reply, Dict{{"turn", relays}, {"expires", expires}}.dump());
}

// Each signal is stamped with its recipient, an id when it has none, and the send time in ms.
void SignalService::deliver(TLKSignalDelivery delivery) {
  Dict& d = delivery.signal;
  d["t"] = delivery.to;
  if (!d.contains("id")) d["id"] = uuidString(runtime_.random());
  d["ts"] = runtime_.clock().wallMs();
  std::shared_ptr<AcknowledgedOutbox> outbox;
  {
    std::lock_guard lock(mutex_);
    // One outbox per recipient is made lazily and reused; the lock covers only the lookup, and
    // send runs outside it.
    auto& slot = outboxes_[delivery.to];
    if (!slot) {
      slot = AcknowledgedOutbox::make(
          deliveries_, connection_, clientSubject(options_.subjectPrefix, delivery.to),
          [this, to = delivery.to](const std::string&) {
            TLK_LOG(logger_, TLKLogLevelWarning, "signal service: a signal to %lld could not be delivered",
                    to);
          });
    }
    outbox = slot;
  }
  // When make gives no outbox, the slot stays empty and the next delivery to that recipient tries
  // again.
  if (outbox) {
    outbox->send(d.dump());
  } else {
    TLK_LOG(logger_, TLKLogLevelError, "signal service: cannot take answers from %lld", delivery.to);
  }
}

}  // namespace tlk::net
