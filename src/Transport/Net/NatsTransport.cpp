/*
 * Connects one account to the signalling server and carries call signals and ICE descriptions over
 * it. connect builds, in order, the connection, an acknowledged outbox for outgoing signals, a
 * subscription for incoming ones and the description exchange, and only then logs in; detach takes
 * them down in roughly reverse order. Two locks guard the shared state. link_->mutex guards the
 * service pointer, and link_ is shared with the outbox's failure callback. mutex_ guards the
 * connection, outbox, exchange, session map and repeat filter; wherever both locks are held,
 * link_->mutex is taken first. Sessions are kept as weak references, so a description can find its
 * session without keeping it alive.
 */
#include "Transport/Net/NatsTransport.h"

#include "Runtime/Dict.h"
#include "Runtime/Format.h"
#include "Runtime/Runtime.h"
#include "Transport/Net/AcknowledgedOutbox.h"
#include "Transport/Net/IceDescriptionExchange.h"
#include "Transport/Net/NetSession.h"
#include "Transport/TLKLog.h"
#include "Transport/TLKSdwan.h"

namespace tlk::net {

NatsTransport::NatsTransport(TLKAccount account, Options options)
    : account_(std::move(account)), options_(std::move(options)) {}

NatsTransport::~NatsTransport() {
  detach();
}

void NatsTransport::attach(TLKSdwan& service) {
  std::lock_guard lock(link_->mutex);
  link_->service = &service;
}

bool NatsTransport::connect() {
  TLKSdwan* attached = nullptr;
  {
    std::lock_guard lock(link_->mutex);
    attached = link_->service;
  }
  // When already connected this does nothing and returns true. When no service is attached it
  // returns false, because there is nothing to tell of a login.
  if (!attached || isConnected()) return attached != nullptr;
  TLKSdwan& service = *attached;
  std::string error;
  std::shared_ptr<NatsConnection> connection = NatsConnection::connect(options_.endpoint, &error);
  if (!connection) {
    // The reason names the server's answer, never the credentials.
    TLK_LOG(service.logger(), TLKLogLevelError, "net: cannot reach the signalling server %@ as %@: %@",
            options_.endpoint.url, options_.endpoint.user, error);
    // Each failure path reports a failed login to the service and returns false.
    service.loginManager().loginFailed(kLoginFailedCode);
    return false;
  }
  auto outbox = AcknowledgedOutbox::make(
      service.runtime().makeSerialQueue("com.tlkit.net.signal"), connection,
      signalSubject(options_.subjectPrefix, account_.vuid), [link = link_](const std::string& payload) {
        std::lock_guard lock(link->mutex);
        auto d = dict::parse(payload);
        if (link->service && d) link->service->signalManager().didFailToSendSignal(TLKSignalPacket(*d));
      });
  {
    std::lock_guard lock(mutex_);
    connection_ = connection;
    outbox_ = std::move(outbox);
  }
  // The handler captures this; detach resets inbox_ first, so no signal reaches a transport being
  // destroyed.
  auto inbox = connection->subscribe(clientSubject(options_.subjectPrefix, account_.vuid), "",
                                     [this](const NatsConnection::Message& m) { onSignal(m); });
  if (!inbox) {
    TLK_LOG(service.logger(), TLKLogLevelError, "net: cannot subscribe to this client's signals");
    service.loginManager().loginFailed(kLoginFailedCode);
    return false;
  }
  inbox_ = std::move(inbox);
  std::shared_ptr<IceDescriptionExchange> exchange = IceDescriptionExchange::start(
      connection, options_.subjectPrefix, account_.vuid,
      [this](int64_t from, int64_t sid, const IceDescription& d) { onDescription(from, sid, d); });
  if (!exchange) {
    TLK_LOG(service.logger(), TLKLogLevelError, "net: cannot subscribe to this client's media links");
    service.loginManager().loginFailed(kLoginFailedCode);
    return false;
  }
  {
    std::lock_guard lock(mutex_);
    exchange_ = std::move(exchange);
  }
  // Login is announced only once every subscription is in place.
  service.loginManager().login(account_);
  return true;
}

void NatsTransport::detach() {
  // The subscriptions finish their callbacks before they go, so none sees the service half gone.
  inbox_.reset();
  std::shared_ptr<IceDescriptionExchange> exchange;
  {
    std::lock_guard lock(mutex_);
    // The exchange is moved out under mutex_ and dropped after the lock is released, because its
    // callback onDescription takes mutex_.
    exchange = std::move(exchange_);
  }
  exchange.reset();
  {
    std::lock_guard lock(link_->mutex);
    // From here on, signals, send failures and new sessions find no service and do nothing.
    link_->service = nullptr;
  }
  std::lock_guard lock(mutex_);
  outbox_.reset();
  connection_.reset();
}

void NatsTransport::sendSignal(const TLKSignalPacket& packet, std::optional<int64_t> to) {
  Dict d = packet.signalDict;
  // "t" names the one recipient; without it the dict goes out as the packet gave it.
  if (to) d["t"] = *to;
  {
    std::lock_guard lock(mutex_);
    // With no outbox, before connect or after detach, the packet is reported as failed at once.
    // That report happens after mutex_ is released, which keeps the lock order.
    if (outbox_) return outbox_->send(d.dump());
  }
  std::lock_guard lock(link_->mutex);
  if (link_->service) link_->service->signalManager().didFailToSendSignal(packet);
}

void NatsTransport::onSignal(const NatsConnection::Message& message) {
  // Held for the whole delivery, so detach cannot clear the service while a signal is being handed
  // to it.
  std::lock_guard lock(link_->mutex);
  TLKSdwan* service = link_->service;
  if (!service) return;
  // The size is checked before parsing, so an oversized body is never parsed.
  if (message.data.size() > kMaxSignalBytes) {
    TLK_LOG(service->logger(), TLKLogLevelWarning, "net: signal of %ld bytes refused",
            long(message.data.size()));
    return;
  }
  auto d = dict::parse(message.data);
  const auto id = d && d->is_object() ? dict::getString(*d, "id") : std::nullopt;
  if (!id) {
    TLK_LOG(service->logger(), TLKLogLevelWarning, "net: malformed signal dropped");
    return;
  }
  {
    std::lock_guard connectionLock(mutex_);
    // Acknowledged even when it is a repeat: the first answer may have been lost.
    if (connection_ && !message.reply.empty()) connection_->publish(message.reply, kSignalAck);
    // seen_ remembers ids. A repeat is still acknowledged above, but it is only counted, not
    // delivered twice.
    if (!seen_.insert(*id)) {
      ++repeats_;
      return;
    }
  }
  service->signalManager().didReceiveSignalPacket(TLKSignalPacket(std::move(*d)));
}

std::shared_ptr<TLKTransportSession> NatsTransport::newTransportSession(int64_t sessionId,
                                                                        const std::vector<std::string>&,
                                                                        int32_t) {
  std::lock_guard serviceLock(link_->mutex);
  std::lock_guard lock(mutex_);
  // Returns none until connect has finished, and whenever no service is attached.
  if (!link_->service || !exchange_ || !connection_) return nullptr;
  NetSession::Options o;
  o.sessionId = sessionId;
  o.vuid = account_.vuid;
  o.localAddresses = options_.iceAddresses;
  o.forceRelay = options_.iceForceRelay;
  // Weak references let a session outlive the connection and exchange without keeping them open.
  // After detach, a session gets no relays and its sends fail.
  o.turnServers = [connection = std::weak_ptr<NatsConnection>(connection_),
                   subject = turnSubject(options_.subjectPrefix, account_.vuid)] {
    auto c = connection.lock();
    return c ? fetchTurnServers(*c, subject) : std::vector<TurnServer>{};
  };
  o.sendDescription = [exchange = std::weak_ptr<IceDescriptionExchange>(exchange_), sessionId](
                          int64_t to, const IceDescription& d) {
    auto e = exchange.lock();
    return e && e->send(to, sessionId, d);
  };
  Runtime& runtime = link_->service->runtime();
  TLKLogger& logger = link_->service->logger();
  // Unlike the closures above, this one holds the connection itself, along with references to the
  // service's runtime and logger.
  o.openDataChannel = [&runtime, &logger, connection = connection_, prefix = options_.subjectPrefix,
                       me = account_.vuid, sessionId](NetDataChannel::Deliver deliver) {
    return NetDataChannel::open(runtime.makeSerialQueue("com.tlkit.net.data"), connection, prefix, me,
                                sessionId, std::move(deliver), logger);
  };
  auto session = std::make_shared<NetSession>(runtime, logger, std::move(o));
  session->start();
  // Expired entries are pruned on each new session, so the map does not grow with finished calls;
  // a reused id replaces the old entry.
  std::erase_if(sessions_, [](const auto& entry) { return entry.second.expired(); });
  sessions_[sessionId] = session;
  return session;
}

void NatsTransport::onDescription(int64_t from, int64_t sessionId, const IceDescription& description) {
  std::shared_ptr<NetSession> session;
  {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(sessionId);
    // The lock is released before the session is called, so the session's work never runs under
    // mutex_.
    if (it != sessions_.end()) session = it->second.lock();
  }
  // A session checks that the sender is one of its members.
  if (session) session->onDescription(from, description);
}

std::string NatsTransport::signalChannelStatistics() const {
  std::lock_guard lock(mutex_);
  return format("(resent %d, repeats dropped %d)", outbox_ ? outbox_->resent() : 0, repeats_);
}

std::vector<TurnServer> NatsTransport::turnServers() {
  std::shared_ptr<NatsConnection> connection;
  {
    std::lock_guard lock(mutex_);
    connection = connection_;
  }
  // The connection is copied out under mutex_, and the request, which may wait up to two seconds,
  // runs without the lock.
  return connection ? fetchTurnServers(*connection, turnSubject(options_.subjectPrefix, account_.vuid))
                    : std::vector<TurnServer>{};
}

std::vector<TurnServer> fetchTurnServers(NatsConnection& connection, const std::string& subject) {
  // Sends an empty request with a two-second timeout. No answer, unparsable text or a missing
  // "turn" array all give an empty list.
  const auto answer = connection.request(subject, "", 2000);
  const auto d = answer ? dict::parse(*answer) : std::nullopt;
  const Dict* relays = d ? dict::getArray(*d, "turn") : nullptr;
  std::vector<TurnServer> out;
  for (const auto& r : relays ? *relays : Dict::array()) {
    const auto host = dict::getString(r, "host");
    const auto port = dict::getInt<uint16_t>(r, "port");
    const auto user = dict::getString(r, "user");
    const auto password = dict::getString(r, "password");
    // An entry lacking any of the four fields is skipped.
    if (host && port && user && password) out.push_back({*host, *port, *user, *password});
  }
  return out;
}

bool NatsTransport::isConnected() const {
  std::lock_guard lock(mutex_);
  // connected() reports the library's live status, so this is false while a reconnect is under
  // way.
  return connection_ && connection_->connected();
}

}  // namespace tlk::net
