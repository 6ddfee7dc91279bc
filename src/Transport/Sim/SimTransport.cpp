/*
 * Connects one simulated client to the simulated network and server. Outgoing signals go through a
 * SimSignalChannel running on its own serial queue, which stamps the sender uid and hands packets
 * to the server. Incoming packets arrive through the host receiver that attach installs, and
 * onPacket splits them into signals, signal acks and session media. Quality reports are forwarded
 * to the server's collector. Signals reach the service only between attach and detach, and the
 * receiver lambda captures this, so detach and the destructor both clear it.
 */
#include "Transport/Sim/SimTransport.h"

#include "Runtime/Format.h"
#include "Transport/Sim/SimServer.h"
#include "Transport/Sim/SimSession.h"
#include "Transport/Sim/SimSignalChannel.h"
#include "Transport/TLKSdwan.h"

namespace tlk::sim {

SimTransport::SimTransport(SimNetwork& network, SimServer& server, TLKAccount account, std::string name)
    : network_(network),
      server_(server),
      account_(std::move(account)),
      host_(network.addHost(name.empty() ? std::to_string(account_.vuid) : std::move(name))),
      signalQueue_(network.runtime().makeSerialQueue("com.tlkit.sim.signal")) {
  signalChannel_ = std::make_unique<SimSignalChannel>(
      *signalQueue_, network.runtime().clock(),
      [this](SimPacket packet) {
        packet.fromUid = account_.vuid;
        network_.sendToServer(host_, std::move(packet));
      },
      [this](const TLKSignalPacket& lost) {
        if (service_) service_->signalManager().didFailToSendSignal(lost);
      });
}

SimTransport::~SimTransport() {
  // The receiver lambda captures this, so it must be removed before the transport goes.
  network_.setHostReceiver(host_, nullptr);
}

void SimTransport::attach(TLKSdwan& service) {
  service_ = &service;
  // The receiver is installed first, then the server's directory maps this uid to the host, and
  // only then is the login reported to the service's login manager.
  network_.setHostReceiver(host_, [this](const SimPacket& packet) { onPacket(packet); });
  server_.directory().connect(account_.vuid, host_);
  service.loginManager().login(account_);
}

void SimTransport::detach() {
  // Undoes attach: the server stops routing to this uid and incoming packets stop being delivered
  // before the service pointer is cleared.
  server_.directory().disconnect(account_.vuid);
  network_.setHostReceiver(host_, nullptr);
  service_ = nullptr;
}

void SimTransport::setAppInBackground(bool background) {
  background_ = background;
  server_.directory().setBackground(account_.vuid, background);
}

void SimTransport::sendSignal(const TLKSignalPacket& packet, std::optional<int64_t> to) {
  // The caller's packet stays untouched; the copy carries the target uid under "t" when one is
  // given.
  auto copy = std::make_shared<TLKSignalPacket>(packet);
  if (to) copy->signalDict["t"] = *to;
  SimPacket p;
  p.signal = std::move(copy);
  signalChannel_->send(std::move(p));
}

std::shared_ptr<TLKTransportSession> SimTransport::newTransportSession(int64_t sessionId,
                                                                       const std::vector<std::string>& relays,
                                                                       int32_t) {
  // The type argument is unused. The session is started before it is published, and only a weak
  // reference is kept, so the caller owns its lifetime and each new session replaces the previous
  // one here.
  auto session = std::make_shared<SimSession>(network_, host_, sessionId, account_.vuid, relays);
  session->start();
  std::lock_guard lock(mutex_);
  session_ = session;
  return session;
}

std::vector<std::string> SimTransport::selectedUdpRelays() const {
  return {"10.8.0.1:7001", "10.8.0.2:7001"};
}

std::shared_ptr<SimSession> SimTransport::currentSession() const {
  std::lock_guard lock(mutex_);
  auto session = session_.lock();
  // A session that has expired or closed counts as none.
  return session && !session->isClosed() ? session : nullptr;
}

void SimTransport::resetSignalChannel() {
  std::lock_guard lock(mutex_);
  // Here a reset only counts itself and clears the stale flag.
  ++resets_;
  signalChannelStale_ = false;
}

std::string SimTransport::signalChannelStatistics() const {
  const auto c = signalChannel_->counters();
  // For example, "(resent 2, repeats dropped 1, round-trip timeout 300 ms)".
  return format("(resent %llu, repeats dropped %llu, round-trip timeout %lld ms)",
                (unsigned long long)c.resent, (unsigned long long)c.duplicates,
                (long long)signalChannel_->timeoutMs());
}

int SimTransport::resetCount() const {
  std::lock_guard lock(mutex_);
  return resets_;
}

void SimTransport::setSignalChannelStale(bool stale) {
  std::lock_guard lock(mutex_);
  signalChannelStale_ = stale;
}

void SimTransport::onPacket(const SimPacket& packet) {
  if (packet.type == PacketType::Signal) {
    {
      std::lock_guard lock(mutex_);
      // While the channel is stale, a signal is dropped before the channel sees it.
      if (signalChannelStale_) return;
    }
    // The channel may release nothing or several packets in order; each one that carries a signal
    // is passed on as a fresh packet tagged with its source.
    for (const auto& inOrder : signalChannel_->receive(packet)) {
      if (service_ && inOrder.signal) {
        service_->signalManager().didReceiveSignalPacket(
            TLKSignalPacket(inOrder.signal->signalDict, inOrder.signalSource));
      }
    }
    return;
  }
  // Acks go to the channel by sequence number.
  if (packet.type == PacketType::SignalAck) return signalChannel_->acknowledged(packet.channelSeq);
  auto session = currentSession();
  // All other packets are treated as media for the open session and are ignored unless their
  // session id matches it.
  if (session && session->sessionID() == packet.sessionId) session->onPacket(packet);
}

void SimTransport::getRealtimeReportAddress(const std::vector<std::string>& ignoreList,
                                            TLKAddressCompletion completion) {
  // Forwarded unchanged to the server's quality collector, as are the two report calls below.
  server_.qualityCollector().getRealtimeReportAddress(ignoreList, std::move(completion));
}

void SimTransport::reportCallQuality(const Dict& reports, TLKUploadCompletion completion) {
  server_.qualityCollector().reportCallQuality(reports, std::move(completion));
}

void SimTransport::reportFrameData(const Dict& frameData, TLKUploadCompletion completion) {
  server_.qualityCollector().reportFrameData(frameData, std::move(completion));
}

}  // namespace tlk::sim
