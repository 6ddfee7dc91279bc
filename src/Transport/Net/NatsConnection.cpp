/*
 * Wraps the NATS C client. NatsConnection owns one connection and offers publishing, request–reply
 * and subscriptions. NatsKeyValue and NatsStream each take a JetStream context from that
 * connection, for a compare-and-set bucket and an ordered message log. A subscription's handler
 * lives in a shared State, and one extra shared_ptr to it is handed to the library as the callback
 * closure. The library's completion callback frees that closure, and the Subscription destructor
 * waits for completion so that no handler runs afterwards. Status codes become optionals, booleans
 * or Result values, with NATS_NOT_FOUND kept apart from real failures wherever callers must tell
 * them apart.
 */
#include "Transport/Net/NatsConnection.h"

#include <nats/nats.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tlk::net {

namespace {

// Serves as the connection timeout and as the bound on the flush after subscribing.
constexpr int64_t kRequestTimeoutMs = 2000;

void setError(std::string* error, natsStatus s) {
  if (error) *error = natsStatus_GetText(s);
}

}  // namespace

// Shared by a subscription and the library, which holds it until the subscription is complete.
struct NatsConnection::Subscription::State {
  Handler handler;
  std::mutex mutex;
  std::condition_variable done;
  bool complete = false;
  // Records which thread is inside handler, so the destructor can tell it runs from its own
  // callback. In that case it must not wait for completion, which only comes after the callback
  // returns.
  std::atomic<std::thread::id> inCallback{};

  static void onMessage(natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
    // The closure is the heap-allocated shared_ptr from subscribe. onComplete deletes it, so it is
    // valid for every message delivered before completion.
    State& state = **static_cast<std::shared_ptr<State>*>(closure);
    const char* reply = natsMsg_GetReply(msg);
    const Message m{natsMsg_GetSubject(msg), reply ? reply : "",
                    std::string(natsMsg_GetData(msg), size_t(natsMsg_GetDataLength(msg)))};
    // The data is copied into m first, so the library message is freed before the handler runs.
    natsMsg_Destroy(msg);
    state.inCallback = std::this_thread::get_id();
    state.handler(m);
    state.inCallback = std::thread::id();
  }
  static void onComplete(void* closure) {
    auto* held = static_cast<std::shared_ptr<State>*>(closure);
    {
      std::lock_guard lock((*held)->mutex);
      (*held)->complete = true;
    }
    (*held)->done.notify_all();
    // Deleting the holder drops the library's reference; the Subscription's own reference keeps
    // State alive while it exists.
    delete held;
  }
};

std::unique_ptr<NatsConnection> NatsConnection::connect(const NatsEndpoint& endpoint, std::string* error) {
  natsOptions* opts = nullptr;
  natsStatus s = natsOptions_Create(&opts);
  if (s == NATS_OK) s = natsOptions_SetURL(opts, endpoint.url.c_str());
  if (s == NATS_OK && !endpoint.user.empty())
    s = natsOptions_SetUserInfo(opts, endpoint.user.c_str(), endpoint.password.c_str());
  // Without it a reply waits for the flusher (about a millisecond per signal).
  if (s == NATS_OK) s = natsOptions_SetSendAsap(opts, true);
  // -1 keeps reconnecting without limit, 250 ms apart.
  if (s == NATS_OK) s = natsOptions_SetMaxReconnect(opts, -1);
  if (s == NATS_OK) s = natsOptions_SetReconnectWait(opts, 250);
  if (s == NATS_OK) s = natsOptions_SetTimeout(opts, kRequestTimeoutMs);
  // Subscriptions share the library's delivery threads instead of taking one each.
  if (s == NATS_OK) s = natsOptions_UseGlobalMessageDelivery(opts, true);
  natsConnection* nc = nullptr;
  if (s == NATS_OK) s = natsConnection_Connect(&nc, opts);
  // The options are released whether or not the connect succeeded.
  natsOptions_Destroy(opts);
  if (s != NATS_OK) {
    setError(error, s);
    natsConnection_Destroy(nc);
    return nullptr;
  }
  return std::unique_ptr<NatsConnection>(new NatsConnection(nc));
}

NatsConnection::~NatsConnection() {
  natsConnection_Close(nc_);
  natsConnection_Destroy(nc_);
}

bool NatsConnection::publish(const std::string& subject, std::string_view data) {
  return natsConnection_Publish(nc_, subject.c_str(), data.data(), int(data.size())) == NATS_OK;
}

bool NatsConnection::publishRequest(const std::string& subject, const std::string& reply,
                                    std::string_view data) {
  return natsConnection_PublishRequest(nc_, subject.c_str(), reply.c_str(), data.data(), int(data.size())) ==
         NATS_OK;
}

std::string NatsConnection::newInbox() {
  natsInbox* inbox = nullptr;
  // An empty name means the inbox could not be made.
  if (natsInbox_Create(&inbox) != NATS_OK) return {};
  std::string name = inbox;
  natsInbox_Destroy(inbox);
  return name;
}

std::optional<std::string> NatsConnection::request(const std::string& subject, std::string_view data,
                                                   int64_t timeoutMs) {
  natsMsg* reply = nullptr;
  // Any non-OK status, including a timeout or the lack of a responder, becomes none.
  if (natsConnection_Request(&reply, nc_, subject.c_str(), data.data(), int(data.size()), timeoutMs) !=
      NATS_OK)
    return std::nullopt;
  std::string answer(natsMsg_GetData(reply), size_t(natsMsg_GetDataLength(reply)));
  natsMsg_Destroy(reply);
  return answer;
}

std::unique_ptr<NatsConnection::Subscription> NatsConnection::subscribe(const std::string& subject,
                                                                        const std::string& queueGroup,
                                                                        Handler handler) {
  std::unique_ptr<Subscription> sub(new Subscription());
  sub->state_ = std::make_shared<Subscription::State>();
  sub->state_->handler = std::move(handler);
  // An extra reference to State for the library. It is freed by onComplete once registered, or by
  // the failure branch below.
  auto* held = new std::shared_ptr<Subscription::State>(sub->state_);
  natsStatus s =
      queueGroup.empty()
          ? natsConnection_Subscribe(&sub->sub_, nc_, subject.c_str(), Subscription::State::onMessage, held)
          : natsConnection_QueueSubscribe(&sub->sub_, nc_, subject.c_str(), queueGroup.c_str(),
                                          Subscription::State::onMessage, held);
  // Completion is registered only after the subscription exists, so a failure at either step
  // leaves the holder to be deleted here.
  if (s == NATS_OK) s = natsSubscription_SetOnCompleteCB(sub->sub_, Subscription::State::onComplete, held);
  if (s != NATS_OK) {
    natsSubscription_Destroy(sub->sub_);
    sub->sub_ = nullptr;
    delete held;
    return nullptr;
  }
  // The server knows of the interest before anything is published on its strength.
  natsConnection_FlushTimeout(nc_, kRequestTimeoutMs);
  return sub;
}

bool NatsConnection::connected() const {
  return natsConnection_Status(nc_) == NATS_CONN_STATUS_CONNECTED;
}

NatsConnection::Subscription::~Subscription() {
  if (!sub_) return;
  natsSubscription_Unsubscribe(sub_);
  // On the handler's own thread the wait is skipped, because completion would only come after this
  // callback returns.
  if (state_->inCallback.load() != std::this_thread::get_id()) {
    std::unique_lock lock(state_->mutex);
    // Bounded at five seconds, so a completion that never arrives cannot hang the owner
    // indefinitely.
    state_->done.wait_for(lock, std::chrono::seconds(5), [this] { return state_->complete; });
  }
  natsSubscription_Destroy(sub_);
}

std::unique_ptr<NatsKeyValue> NatsKeyValue::open(NatsConnection& connection, const std::string& bucket,
                                                 int64_t ttlMs, std::string* error) {
  jsCtx* js = nullptr;
  // Each bucket handle gets its own JetStream context, which is destroyed with it.
  natsStatus s = natsConnection_JetStream(&js, connection.raw(), nullptr);
  kvStore* kv = nullptr;
  if (s == NATS_OK) s = js_KeyValue(&kv, js, bucket.c_str());
  // NATS_NOT_FOUND means the bucket is missing; any other failure skips creation and is reported.
  if (s == NATS_NOT_FOUND) {
    kvConfig cfg;
    kvConfig_Init(&cfg);
    cfg.Bucket = bucket.c_str();
    // Example: ttlMs 60000 becomes 60,000,000,000 ns, and 0 stays 0.
    cfg.TTL = ttlMs * 1'000'000;  // nanoseconds
    // Only the latest value of each key is kept.
    cfg.History = 1;
    s = js_CreateKeyValue(&kv, js, &cfg);
    // Another instance may have made it meanwhile.
    if (s != NATS_OK) s = js_KeyValue(&kv, js, bucket.c_str());
  }
  if (s != NATS_OK) {
    setError(error, s);
    jsCtx_Destroy(js);
    return nullptr;
  }
  return std::unique_ptr<NatsKeyValue>(new NatsKeyValue(js, kv));
}

NatsKeyValue::~NatsKeyValue() {
  kvStore_Destroy(kv_);
  jsCtx_Destroy(js_);
}

std::optional<NatsKeyValue::Entry> NatsKeyValue::get(const std::string& key, bool* failed) {
  kvEntry* e = nullptr;
  const natsStatus s = kvStore_Get(&e, kv_, key.c_str());
  // A missing key is not a failure, so callers can tell an absent key from an unreadable bucket.
  if (failed) *failed = s != NATS_OK && s != NATS_NOT_FOUND;
  if (s != NATS_OK) return std::nullopt;
  Entry entry{std::string(static_cast<const char*>(kvEntry_Value(e)), size_t(kvEntry_ValueLen(e))),
              kvEntry_Revision(e)};
  kvEntry_Destroy(e);
  return entry;
}

NatsKeyValue::Result NatsKeyValue::create(const std::string& key, std::string_view value,
                                          uint64_t* revision) {
  uint64_t rev = 0;
  const natsStatus s = kvStore_Create(&rev, kv_, key.c_str(), value.data(), int(value.size()));
  // revision is written even when the call fails, and is then 0.
  if (revision) *revision = rev;
  // A key that exists answers with the library's generic error ("wrong last sequence").
  return s == NATS_OK ? Result::Ok : s == NATS_ERR ? Result::Conflict : Result::Failed;
}

NatsKeyValue::Result NatsKeyValue::update(const std::string& key, std::string_view value,
                                          uint64_t lastRevision, uint64_t* revision) {
  uint64_t rev = 0;
  // lastRevision is the compare part. The bucket stores the value only if the key's revision still
  // equals it; a mismatch comes back as NATS_ERR and is mapped to Conflict.
  const natsStatus s = kvStore_Update(&rev, kv_, key.c_str(), value.data(), int(value.size()), lastRevision);
  if (revision) *revision = rev;
  return s == NATS_OK ? Result::Ok : s == NATS_ERR ? Result::Conflict : Result::Failed;
}

std::unique_ptr<NatsStream> NatsStream::open(NatsConnection& connection, const std::string& name,
                                             const std::string& subjects, int64_t maxAgeMs,
                                             std::string* error) {
  jsCtx* js = nullptr;
  natsStatus s = natsConnection_JetStream(&js, connection.raw(), nullptr);
  jsStreamInfo* info = nullptr;
  if (s == NATS_OK) s = js_GetStreamInfo(&info, js, name.c_str(), nullptr, nullptr);
  if (s == NATS_NOT_FOUND) {
    jsStreamConfig cfg;
    jsStreamConfig_Init(&cfg);
    cfg.Name = name.c_str();
    const char* subjectList[] = {subjects.c_str()};
    cfg.Subjects = subjectList;
    cfg.SubjectsLen = 1;
    cfg.MaxAge = maxAgeMs * 1'000'000;  // nanoseconds
    // File storage keeps messages across server restarts, and AllowDirect enables the direct get
    // that next and last use.
    cfg.Storage = js_FileStorage;
    cfg.AllowDirect = true;
    s = js_AddStream(&info, js, &cfg, nullptr, nullptr);
    // Another instance may have made it meanwhile.
    if (s != NATS_OK) s = js_GetStreamInfo(&info, js, name.c_str(), nullptr, nullptr);
  }
  // info only serves to learn whether the stream exists, so it is freed on every path.
  jsStreamInfo_Destroy(info);
  if (s != NATS_OK) {
    setError(error, s);
    jsCtx_Destroy(js);
    return nullptr;
  }
  return std::unique_ptr<NatsStream>(new NatsStream(js, name));
}

NatsStream::~NatsStream() {
  jsCtx_Destroy(js_);
}

std::optional<uint64_t> NatsStream::publish(const std::string& subject, std::string_view data,
                                            const std::string& messageId) {
  jsPubOptions options;
  jsPubOptions_Init(&options);
  options.MsgId = messageId.c_str();
  jsPubAck* ack = nullptr;
  if (js_Publish(&ack, js_, subject.c_str(), data.data(), int(data.size()), &options, nullptr) != NATS_OK)
    return std::nullopt;
  // The sequence is read before the ack is freed.
  const uint64_t sequence = ack->Sequence;
  jsPubAck_Destroy(ack);
  return sequence;
}

std::optional<NatsStream::Stored> NatsStream::next(const std::string& subject, uint64_t sequence,
                                                   bool* failed) {
  jsDirectGetMsgOptions options;
  jsDirectGetMsgOptions_Init(&options);
  // Reading starts at the message after sequence. Passing 0 reads from the first message, and
  // passing back each returned sequence walks the subject in order.
  options.Sequence = sequence + 1;
  options.NextBySubject = subject.c_str();
  natsMsg* msg = nullptr;
  const natsStatus s = js_DirectGetMsg(&msg, js_, name_.c_str(), nullptr, &options);
  if (failed) *failed = s != NATS_OK && s != NATS_NOT_FOUND;
  if (s != NATS_OK) return std::nullopt;
  Stored stored{natsMsg_GetSequence(msg),
                std::string(natsMsg_GetData(msg), size_t(natsMsg_GetDataLength(msg)))};
  natsMsg_Destroy(msg);
  return stored;
}

std::optional<uint64_t> NatsStream::last(const std::string& subject) {
  jsDirectGetMsgOptions options;
  jsDirectGetMsgOptions_Init(&options);
  options.LastBySubject = subject.c_str();
  natsMsg* msg = nullptr;
  const natsStatus s = js_DirectGetMsg(&msg, js_, name_.c_str(), nullptr, &options);
  // Stream sequences start at 1, so 0 is free to mean there is no message on the subject; other
  // errors give none.
  if (s == NATS_NOT_FOUND) return 0;
  if (s != NATS_OK) return std::nullopt;
  const uint64_t sequence = natsMsg_GetSequence(msg);
  natsMsg_Destroy(msg);
  return sequence;
}

}  // namespace tlk::net
