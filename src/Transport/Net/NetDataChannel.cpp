/*
 * Carries one call member's data messages over NATS. Sending splits a message into parts of at
 * most kPartBytes and puts each part, in order, into an AcknowledgedOutbox on
 * "<prefix>.data.<me>". Receiving asks "<prefix>.datafetch.<me>" for everything after a cursor. A
 * note on "<prefix>.datanote.<me>" for this session queues one fetch, while a one-second timer and
 * a first fetch at opening cover lost notes. `fetch` keeps asking while there is more, and passes
 * each message to `take`, which joins the parts before `deliver_`. `mutex_` guards the flags,
 * counters and cursor; `partial_` is touched only on the queue.
 */
#include "Transport/Net/NetDataChannel.h"

#include <algorithm>

#include "Transport/Net/AcknowledgedOutbox.h"
#include "Transport/TLKLog.h"
#include "Transport/TLKTransportSession.h"

namespace tlk::net {

namespace {
// How long one fetch waits for the service's answer. After that it gives up until the next note or
// poll.
constexpr int64_t kFetchTimeoutMs = 2000;
}

std::shared_ptr<NetDataChannel> NetDataChannel::open(std::shared_ptr<Queue> queue,
                                                     std::shared_ptr<NatsConnection> connection,
                                                     std::string subjectPrefix, int64_t me, int64_t sessionId,
                                                     Deliver deliver, TLKLogger& logger) {
  std::shared_ptr<NetDataChannel> channel(new NetDataChannel(queue, connection, std::move(subjectPrefix), me,
                                                             sessionId, std::move(deliver), logger));
  // The outbox's failure callback holds the logger by pointer, so the logger must outlive the
  // outbox.
  TLKLogger* log = &logger;
  channel->outbox_ = AcknowledgedOutbox::make(
      queue, connection, channel->prefix_ + ".data." + std::to_string(me),
      [log, sessionId](const std::string&) {
        TLK_LOG(*log, TLKLogLevelError, "net: a data message of session %lld could not be sent", sessionId);
      });
  // The subscription, poll and queued tasks hold only a weak reference, so they never keep a
  // released channel alive.
  std::weak_ptr<NetDataChannel> weak = channel;
  channel->notes_ = connection->subscribe(channel->prefix_ + ".datanote." + std::to_string(me), "",
                                          [weak, sessionId](const NatsConnection::Message& m) {
                                            const auto note = DataFetch::parse(m.data);
                                            auto self = weak.lock();
                                            if (!self || !note || note->sessionId != sessionId) return;
                                            std::lock_guard lock(self->mutex_);
                                            // `fetchQueued_` folds a burst of notes into one
                                            // queued fetch. `fetch` clears it as it starts, so a
                                            // note that arrives during a fetch queues one more.
                                            if (self->fetchQueued_ || self->closed_) return;
                                            self->fetchQueued_ = true;
                                            self->queue_->async([weak] {
                                              if (auto s = weak.lock()) s->fetch();
                                            });
                                          });
  // Either subscription failing gives no channel. The half-built one is destroyed before any poll
  // is started.
  if (!channel->outbox_ || !channel->notes_) return nullptr;
  channel->poll_ = queue->every(1.0, [weak] {
    if (auto self = weak.lock()) self->fetch();
  });
  // The first fetch runs at once with no cursor, so the service tells where this member's share
  // starts.
  queue->async([weak] {
    if (auto self = weak.lock()) self->fetch();
  });
  return channel;
}

NetDataChannel::NetDataChannel(std::shared_ptr<Queue> queue, std::shared_ptr<NatsConnection> connection,
                               std::string prefix, int64_t me, int64_t sessionId, Deliver deliver,
                               TLKLogger& logger)
    : queue_(std::move(queue)),
      connection_(std::move(connection)),
      prefix_(std::move(prefix)),
      me_(me),
      sessionId_(sessionId),
      deliver_(std::move(deliver)),
      logger_(logger) {}

NetDataChannel::~NetDataChannel() {
  // Stops the poll, so its callback no longer runs for this channel.
  poll_.cancel();
}

// Sets the closed flag so later sends and fetches stop, then stops the poll and drops the note
// subscription.
void NetDataChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  poll_.cancel();
  notes_.reset();
}

// The whole message must fit a transport session's data limit, and the context alone must fit one
// part, because it rides only on the first part.
bool NetDataChannel::send(int64_t to, int16_t seqId, std::string context, std::string data) {
  if (context.size() + data.size() > TLKTransportSession::kMaxDataMessageBytes ||
      context.size() > kPartBytes) {
    TLK_LOG(logger_, TLKLogLevelWarning, "net: data message of %ld bytes is too large to send",
            long(context.size() + data.size()));
    return false;
  }
  DataMessage m;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    // The number is taken under the lock, so concurrent sends get distinct ids. Every part of one
    // message shares it.
    m.id = ++nextId_;
  }
  m.sessionId = sessionId_;
  m.from = me_;
  m.to = to;
  m.seqId = seqId;
  // parts = ceil(size / kPartBytes), at least 1, so empty data still sends one part. Example:
  // 1,200,000 bytes gives (1,200,000 + 524,287) / 524,288 = 3 parts, of 524,288, 524,288 and
  // 151,424 bytes.
  m.parts = uint16_t(std::max<size_t>(1, (data.size() + kPartBytes - 1) / kPartBytes));
  for (m.part = 0; m.part < m.parts; ++m.part) {
    // The context goes with the first part.
    m.context = m.part == 0 ? context : std::string();
    m.data = data.substr(size_t(m.part) * kPartBytes, kPartBytes);
    // Each part goes into the outbox in order, and the rejoining in `take` depends on that order.
    outbox_->send(m.encode());
  }
  return true;
}

void NetDataChannel::take(const DataMessage& m) {
  // A single-part message is handed on at once and never enters `partial_`.
  if (m.parts == 1) return deliver_(m);
  // A sender's parts come in its order, each once: a part that does not follow is from a message
  // whose start this member did not see (it joined in between), and is dropped with it.
  const auto key = std::pair(m.from, m.id);
  auto it = partial_.find(key);
  if (m.part == 0) {
    // Part 0 always starts afresh, and replaces any leftover under the same sender and id.
    it = partial_.insert_or_assign(key, m).first;
  } else if (it != partial_.end() && it->second.part + 1 == m.part && it->second.parts == m.parts) {
    it->second.data += m.data;
    it->second.part = m.part;
  } else {
    if (it != partial_.end()) partial_.erase(it);
    return;
  }
  // The message waits until its last part is in. Example with 3 parts: after part 1, 2 < 3 waits;
  // after part 2, 3 < 3 is false, so the message is handed on.
  if (it->second.part + 1 < it->second.parts) return;
  DataMessage whole = std::move(it->second);
  partial_.erase(it);
  // The joined message is passed on as a single part.
  whole.part = 0;
  whole.parts = 1;
  deliver_(whole);
}

uint64_t NetDataChannel::answers() {
  std::lock_guard lock(mutex_);
  return answers_;
}

bool NetDataChannel::started() {
  std::lock_guard lock(mutex_);
  return cursor_.has_value();
}

void NetDataChannel::fetch() {
  for (;;) {
    DataFetch request{sessionId_, false, 0};
    {
      std::lock_guard lock(mutex_);
      fetchQueued_ = false;
      if (closed_) return;
      // With no cursor yet, the request asks to start from now and not for past messages; `after`
      // is then 0.
      request.fromNow = !cursor_;
      request.after = cursor_.value_or(0);
    }
    const auto answer = connection_->request(prefix_ + ".datafetch." + std::to_string(me_), request.encode(),
                                             kFetchTimeoutMs);
    const auto batch = answer ? DataBatch::parse(*answer) : std::nullopt;
    // No answer (not a member yet, the service away): the next note or poll asks again.
    if (!batch || batch->last < request.after) return;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      // The cursor advances before the messages are taken, so the next request asks only for what
      // follows them.
      cursor_ = batch->last;
      ++answers_;
    }
    for (const auto& m : batch->messages) take(m);
    // The first answer only fixes the start, and an answer that moves the cursor nowhere means
    // nothing is new. Otherwise there may be more, so the loop asks again.
    if (request.fromNow || batch->last == request.after) return;
  }
}

}  // namespace tlk::net
