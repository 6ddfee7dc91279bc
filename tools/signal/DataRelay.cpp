/*
 * Carries call data between the members of a call through one JetStream stream, with one subject
 * per call. start opens the stream and then subscribes onSend and onFetch in the service queue
 * group; both handlers reach the relay through a raw pointer. onSend checks membership against the
 * sessions bucket, stores the message under an id that makes resends collapse, acknowledges it and
 * notifies each recipient with the stored sequence. onFetch answers a member with what follows a
 * given sequence, filtered to that member and capped by count and bytes. The stream handle and the
 * two subscriptions are the only state kept between messages.
 */
#include "DataRelay.h"

#include "KvSessionStore.h"
#include "Transport/Net/DataMessage.h"
#include "Transport/Net/NetSignalling.h"
#include "Transport/TLKLog.h"

namespace tlk::net {

// The stream is opened before subscribing because both handlers use stream_ from their first
// message; when opening fails, the reason is whatever NatsStream::open left in error.
std::unique_ptr<DataRelay> DataRelay::start(std::shared_ptr<NatsConnection> connection, NatsKeyValue& calls,
                                            std::string subjectPrefix, TLKLogger& logger,
                                            std::string* error) {
  std::unique_ptr<DataRelay> relay(
      new DataRelay(std::move(connection), calls, std::move(subjectPrefix), logger));
  relay->stream_ =
      NatsStream::open(*relay->connection_, kStream, relay->prefix_ + ".calldata.*", kKeptMs, error);
  if (!relay->stream_) return nullptr;
  // The handlers hold this raw pointer; the destructor drops both subscriptions before any other
  // member goes.
  auto* self = relay.get();
  relay->sends_ =
      relay->connection_->subscribe(relay->prefix_ + ".data.*", kSignalServiceQueueGroup,
                                    [self](const NatsConnection::Message& m) { self->onSend(m); });
  relay->fetches_ =
      relay->connection_->subscribe(relay->prefix_ + ".datafetch.*", kSignalServiceQueueGroup,
                                    [self](const NatsConnection::Message& m) { self->onFetch(m); });
  // Returning nullptr destroys the relay, which also drops whichever subscription did succeed.
  if (!relay->sends_ || !relay->fetches_) {
    if (error) *error = "cannot subscribe to the clients' data";
    return nullptr;
  }
  return relay;
}

DataRelay::DataRelay(std::shared_ptr<NatsConnection> connection, NatsKeyValue& calls, std::string prefix,
                     TLKLogger& logger)
    : connection_(std::move(connection)), calls_(calls), prefix_(std::move(prefix)), logger_(logger) {}

// Subscriptions are reset first, so their handlers, which use stream_ and connection_, are dropped
// before those members are destroyed.
DataRelay::~DataRelay() {
  sends_.reset();
  fetches_.reset();
}

// For prefix "tlkit" and sid 1000001 this gives "tlkit.calldata.1000001", which the stream's
// "<prefix>.calldata.*" filter covers.
std::string DataRelay::callSubject(int64_t sid) const {
  return prefix_ + ".calldata." + std::to_string(sid);
}

// Each call reads the session again through a store that is never committed; a missing session, a
// damaged entry or a read failure all yield empty, which callers treat as refusal.
std::vector<int64_t> DataRelay::membersWith(int64_t sid, int64_t uid) {
  KvSessionStore store(calls_);
  const TLKCallSessionRecord* call = store.find(sid);
  if (!call || !call->isIn(uid)) return {};
  return call->membersIn();
}

void DataRelay::onSend(const NatsConnection::Message& message) {
  // The sender uid is the subject's last token; the payload is not parsed when that token is not a
  // uid.
  const auto from = uidAfter(message.subject, prefix_ + ".data.");
  auto m = from ? DataMessage::parse(message.data) : std::nullopt;
  if (!m) {
    TLK_LOG(logger_, TLKLogLevelWarning, "data relay: malformed message on %@ dropped", message.subject);
    return;
  }
  // The subject names the sender: the server lets each user publish only on its own.
  m->from = *from;
  const auto members = membersWith(m->sessionId, *from);
  if (members.empty()) {
    TLK_LOG(logger_, TLKLogLevelWarning, "data relay: %lld is not in session %lld; its message is refused",
            *from, m->sessionId);
    if (!message.reply.empty()) connection_->publish(message.reply, "refused");
    return;
  }
  // Session 1000001, sender 7, message 3, part 0 gives "1000001.7.3.0"; parts of one message
  // differ only in the last field.
  const std::string id = std::to_string(m->sessionId) + "." + std::to_string(m->from) + "." +
                         std::to_string(m->id) + "." + std::to_string(m->part);
  const auto sequence = stream_->publish(callSubject(m->sessionId), m->encode(), id);
  // Unanswered, the sender sends it again; the stream keeps it once.
  if (!sequence) return;
  if (!message.reply.empty()) connection_->publish(message.reply, kSignalAck);
  // Each note carries the stored sequence, so a notified member knows how far its next fetch must
  // reach.
  const std::string note = DataFetch{m->sessionId, false, *sequence}.encode();
  for (int64_t uid : members)
    if (m->isFor(uid)) connection_->publish(prefix_ + ".datanote." + std::to_string(uid), note);
}

// Answers go only to the reply subject, so requests without one are ignored; a non-member gets no
// answer at all.
void DataRelay::onFetch(const NatsConnection::Message& message) {
  const auto uid = uidAfter(message.subject, prefix_ + ".datafetch.");
  const auto fetch = uid ? DataFetch::parse(message.data) : std::nullopt;
  if (!fetch || message.reply.empty()) return;
  if (membersWith(fetch->sessionId, *uid).empty()) {
    TLK_LOG(logger_, TLKLogLevelWarning, "data relay: %lld is not in session %lld; no data for it", *uid,
            fetch->sessionId);
    return;
  }
  const std::string subject = callSubject(fetch->sessionId);
  DataBatch batch;
  // A member starting from now gets an empty batch whose last is the call subject's newest
  // sequence; when that cannot be read, no answer is sent.
  if (fetch->fromNow) {
    const auto last = stream_->last(subject);
    if (!last) return;
    batch.last = *last;
    connection_->publish(message.reply, batch.encode());
    return;
  }
  batch.last = fetch->after;
  size_t bytes = 0;
  while (batch.messages.size() < kFetchMessages) {
    bool failed = false;
    const auto stored = stream_->next(subject, batch.last, &failed);
    if (failed) return;  // the member asks again
    if (!stored) break;
    auto m = DataMessage::parse(stored->data);
    // An unparseable stored message counts as zero bytes; it is skipped below but still moves last
    // forward.
    const size_t size = m ? m->data.size() + m->context.size() : 0;
    // The answer must fit one NATS message: what would overflow it comes with the next fetch.
    if (!batch.messages.empty() && bytes + size > kFetchBytes) break;
    // last also moves past messages meant for other members, so the member's next fetch does not
    // scan them again.
    batch.last = stored->sequence;
    if (!m || !m->isFor(*uid)) continue;
    bytes += size;
    batch.messages.push_back(std::move(*m));
  }
  connection_->publish(message.reply, batch.encode());
}

}  // namespace tlk::net
