/*
 * Stands in for a network back end without any network. Signals the service sends are recorded,
 * and sessions it opens are kept. The relays, clock offset and background flag it reports are
 * whatever the setters last stored. Packets reach the service only through `deliver`, which hands
 * them to the attached service's signal manager. One mutex guards every field this file reads or
 * writes except the quality collector, which the first `attach` creates and which is kept across
 * later detaches and attaches.
 */
#include "Transport/Loopback/TLKLoopbackTransport.h"

#include "Transport/Loopback/TLKLoopbackSession.h"
#include "Transport/TLKSdwan.h"

namespace tlk {

void TLKLoopbackTransport::attach(TLKSdwan& service) {
  std::lock_guard lock(mutex_);
  service_ = &service;
  // The collector is made on the first attach only and bound to that service's main queue; later
  // attaches keep the existing one.
  if (!collector_) collector_ = std::make_unique<TLKQualityCollector>(service.runtime().mainQueue());
}

void TLKLoopbackTransport::getRealtimeReportAddress(const std::vector<std::string>& ignoreList,
                                                    TLKAddressCompletion completion) {
  // Before any attach there is no collector: the completion is still called, at once, with an
  // empty address and 0.
  if (!collector_) return completion({}, 0);
  collector_->getRealtimeReportAddress(ignoreList, std::move(completion));
}

void TLKLoopbackTransport::reportCallQuality(const Dict& reports, TLKUploadCompletion completion) {
  // Without a collector the upload is reported as failed at once rather than left unanswered.
  if (!collector_) return completion(false);
  collector_->reportCallQuality(reports, std::move(completion));
}

void TLKLoopbackTransport::reportFrameData(const Dict& frameData, TLKUploadCompletion completion) {
  if (!collector_) return completion(false);
  collector_->reportFrameData(frameData, std::move(completion));
}

void TLKLoopbackTransport::detach() {
  std::lock_guard lock(mutex_);
  // Only the service pointer is cleared; recorded signals, sessions and the collector stay.
  service_ = nullptr;
}

void TLKLoopbackTransport::sendSignal(const TLKSignalPacket& packet, std::optional<int64_t> to) {
  std::lock_guard lock(mutex_);
  // Nothing goes out: the packet and its optional recipient are appended in call order for
  // `sentSignals`.
  sent_.push_back({packet, to});
}

std::shared_ptr<TLKTransportSession> TLKLoopbackTransport::newTransportSession(
    int64_t sessionId, const std::vector<std::string>& relays, int32_t) {
  std::lock_guard lock(mutex_);
  // The session is stamped with the active account's vuid, or 0 when detached or when no account
  // is active.
  int64_t vuid = 0;
  if (service_) {
    if (auto account = service_->loginManager().activeAccount()) vuid = account->vuid;
  }
  auto session = std::make_shared<TLKLoopbackSession>(sessionId, vuid, relays);
  // Every session made is held here, so it stays alive and is listed by `sessions`.
  sessions_.push_back(session);
  return session;
}

std::vector<std::string> TLKLoopbackTransport::selectedUdpRelays() const {
  std::lock_guard lock(mutex_);
  return relays_;
}

int64_t TLKLoopbackTransport::serverClockOffsetMs() const {
  std::lock_guard lock(mutex_);
  return serverClockOffsetMs_;
}

void TLKLoopbackTransport::resetSignalChannel() {
  std::lock_guard lock(mutex_);
  // The reset is only counted, for `resetCount`.
  ++resets_;
}

bool TLKLoopbackTransport::isAppInBackground() const {
  std::lock_guard lock(mutex_);
  return background_;
}

void TLKLoopbackTransport::deliver(TLKSignalPacket packet) {
  TLKSdwan* service;
  {
    std::lock_guard lock(mutex_);
    // The pointer is copied under the lock and the call is made outside it, so a signal handler
    // that calls back into this transport, for instance to send a reply, does not block on the
    // mutex.
    service = service_;
  }
  if (service) service->signalManager().didReceiveSignalPacket(std::move(packet));
}

std::vector<TLKLoopbackTransport::SentSignal> TLKLoopbackTransport::sentSignals() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

void TLKLoopbackTransport::clearSentSignals() {
  std::lock_guard lock(mutex_);
  sent_.clear();
}

std::vector<std::shared_ptr<TLKLoopbackSession>> TLKLoopbackTransport::sessions() const {
  std::lock_guard lock(mutex_);
  return sessions_;
}

int TLKLoopbackTransport::resetCount() const {
  std::lock_guard lock(mutex_);
  return resets_;
}

void TLKLoopbackTransport::setSelectedUdpRelays(std::vector<std::string> relays) {
  std::lock_guard lock(mutex_);
  relays_ = std::move(relays);
}

void TLKLoopbackTransport::setServerClockOffsetMs(int64_t offset) {
  std::lock_guard lock(mutex_);
  serverClockOffsetMs_ = offset;
}

void TLKLoopbackTransport::setAppInBackground(bool background) {
  std::lock_guard lock(mutex_);
  background_ = background;
}

}  // namespace tlk
