#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct __natsConnection;
struct __natsSubscription;
struct __jsCtx;
struct __kvStore;

namespace tlk::net {

// Where and as whom to connect. The password is a secret: it is never logged.
struct NatsEndpoint {
  std::string url;
  std::string user;
  std::string password;
};

// One connection to a NATS server, reconnecting by itself for as long as it lives. Callbacks run on
// the library's threads.
class NatsConnection {
 public:
  // A received message; `reply` is empty when the sender expects no answer.
  struct Message {
    std::string subject;
    std::string reply;
    std::string data;
  };
  using Handler = std::function<void(const Message&)>;

  // Holds a subscription; dropping it unsubscribes and waits until no callback runs any more (unless
  // it is dropped from its own callback).
  class Subscription {
   public:
    struct State;
    ~Subscription();
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

   private:
    friend class NatsConnection;
    Subscription() = default;
    __natsSubscription* sub_ = nullptr;
    std::shared_ptr<State> state_;
  };

  // None, with the library's reason in `error`, when the server cannot be reached or refuses the login.
  static std::unique_ptr<NatsConnection> connect(const NatsEndpoint& endpoint, std::string* error = nullptr);
  ~NatsConnection();
  NatsConnection(const NatsConnection&) = delete;
  NatsConnection& operator=(const NatsConnection&) = delete;

  bool publish(const std::string& subject, std::string_view data);
  // Publishes with `reply` as the subject to answer on.
  bool publishRequest(const std::string& subject, const std::string& reply, std::string_view data);
  // A subject nobody else will use, for answers.
  static std::string newInbox();
  // The answer, or none after `timeoutMs` or at once when nobody listens on the subject.
  std::optional<std::string> request(const std::string& subject, std::string_view data, int64_t timeoutMs);
  // Members of one queue group share the messages of a subject; an empty group gets all of them.
  std::unique_ptr<Subscription> subscribe(const std::string& subject, const std::string& queueGroup,
                                          Handler handler);
  bool connected() const;

  __natsConnection* raw() const { return nc_; }

 private:
  explicit NatsConnection(__natsConnection* nc) : nc_(nc) {}
  __natsConnection* nc_;
};

// A JetStream key-value bucket with compare-and-set updates.
class NatsKeyValue {
 public:
  struct Entry {
    std::string value;
    uint64_t revision = 0;
  };
  enum class Result { Ok, Conflict, Failed };

  // Opens the bucket, making it (with entries expiring after `ttlMs`, 0: never) when it is missing.
  static std::unique_ptr<NatsKeyValue> open(NatsConnection& connection, const std::string& bucket,
                                            int64_t ttlMs, std::string* error = nullptr);
  ~NatsKeyValue();
  NatsKeyValue(const NatsKeyValue&) = delete;
  NatsKeyValue& operator=(const NatsKeyValue&) = delete;

  // None when the key is missing (or deleted); `failed` is set when the bucket could not be read.
  std::optional<Entry> get(const std::string& key, bool* failed = nullptr);
  // Create fails with Conflict when the key exists; update when it changed since `revision`.
  Result create(const std::string& key, std::string_view value, uint64_t* revision = nullptr);
  Result update(const std::string& key, std::string_view value, uint64_t lastRevision,
                uint64_t* revision = nullptr);

 private:
  NatsKeyValue(__jsCtx* js, __kvStore* kv) : js_(js), kv_(kv) {}
  __jsCtx* js_;
  __kvStore* kv_;
};

// A JetStream stream: messages kept in one order, read back by sequence.
class NatsStream {
 public:
  struct Stored {
    uint64_t sequence = 0;
    std::string data;
  };

  // Opens the stream `name` on `subjects` (a wildcard), making it — messages kept `maxAgeMs`, read
  // directly — when it is missing.
  static std::unique_ptr<NatsStream> open(NatsConnection& connection, const std::string& name,
                                          const std::string& subjects, int64_t maxAgeMs,
                                          std::string* error = nullptr);
  ~NatsStream();
  NatsStream(const NatsStream&) = delete;
  NatsStream& operator=(const NatsStream&) = delete;

  // Appends; a message with a `messageId` seen in the last two minutes is not stored again (the
  // answer names the first). The message's sequence, none when the server did not take it.
  std::optional<uint64_t> publish(const std::string& subject, std::string_view data,
                                  const std::string& messageId);
  // The first message on `subject` after `sequence`; none when there is none (or it cannot be read,
  // then `failed` is set).
  std::optional<Stored> next(const std::string& subject, uint64_t sequence, bool* failed = nullptr);
  // The sequence of the last message on `subject`; 0 when there is none.
  std::optional<uint64_t> last(const std::string& subject);

 private:
  NatsStream(__jsCtx* js, std::string name) : js_(js), name_(std::move(name)) {}
  __jsCtx* js_;
  const std::string name_;
};

}  // namespace tlk::net
