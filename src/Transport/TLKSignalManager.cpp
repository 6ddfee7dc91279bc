/*
 * Stamps each outgoing packet with an id and a server timestamp, counts it, and passes it to the
 * back end with an optional recipient. Received and undeliverable packets are moved into a
 * shared_ptr and handled on the dispatch serial queue. There the handler registered for the
 * packet's "c" category is found by locking its weak pointer. The handler map, the sent, received,
 * dropped and failed counters, and the push state all share one mutex.
 */
#include "Transport/TLKSignalManager.h"

#include "Runtime/Dict.h"
#include "Runtime/Uuid.h"
#include "Transport/TLKSdwan.h"

namespace tlk {

TLKSignalManager::TLKSignalManager(TLKSdwan& service) : service_(service) {}

void TLKSignalManager::registerSignalHandler(std::weak_ptr<TLKSignalHandlerProtocol> handler,
                                             int32_t category) {
  std::lock_guard lock(mutex_);
  // Only one handler is kept per category; registering again replaces the previous one.
  handlers_[category] = std::move(handler);
}

// A packet that already carries its own id and time (custom signals do) keeps them: receivers and the
// server refer to the signal by that id.
void TLKSignalManager::stamp(TLKSignalPacket& packet) {
  // A dictionary that is not an object is replaced by an empty object, discarding its content, so
  // the keys below can be set.
  if (!packet.signalDict.is_object()) packet.signalDict = Dict::object();
  if (!packet.signalDict.contains("id")) packet.signalDict["id"] = uuidString(service_.runtime().random());
  if (!packet.signalDict.contains("ts")) packet.signalDict["ts"] = service_.serverTimestampMs();
}

void TLKSignalManager::sendSignal(TLKSignalPacket packet) {
  stamp(packet);
  {
    std::lock_guard lock(mutex_);
    ++sent_;
  }
  // nullopt means no explicit recipient; the back end routes call signals by their own "t" key.
  service_.backend().sendSignal(packet, std::nullopt);
}

void TLKSignalManager::sendCustomSignal(TLKSignalPacket packet, int64_t to) {
  stamp(packet);
  {
    std::lock_guard lock(mutex_);
    ++sent_;
  }
  service_.backend().sendSignal(packet, to);
}

std::shared_ptr<TLKSignalHandlerProtocol> TLKSignalManager::handlerFor(const TLKSignalPacket& packet) {
  const auto category = packet.category();
  std::lock_guard lock(mutex_);
  // Categories that are absent, ill-typed or outside the int32 range give no handler instead of
  // being narrowed; for example, 4294967297 would otherwise truncate to 1.
  if (!category || *category < INT32_MIN || *category > INT32_MAX) return nullptr;
  auto it = handlers_.find(static_cast<int32_t>(*category));
  // lock() gives null once the handler has been destroyed, and the caller then treats the packet
  // as having no handler.
  return it == handlers_.end() ? nullptr : it->second.lock();
}

void TLKSignalManager::didReceiveSignalPacket(TLKSignalPacket packet) {
  // The packet is moved into a shared_ptr so the queued task and the handler share one copy.
  auto shared = std::make_shared<TLKSignalPacket>(std::move(packet));
  // The task captures this as a raw pointer, so the manager must outlive any work it queues.
  service_.dispatch().runOnSerialQueue([this, shared] {
    auto handler = handlerFor(*shared);
    {
      std::lock_guard lock(mutex_);
      ++received_;
      // dropped counts received packets that found no live handler, so it never exceeds received.
      if (!handler) ++dropped_;
    }
    if (!handler) {
      TLK_LOG(service_.logger(), TLKLogLevelWarning, "no handler for signal category %@, dropped: %@",
              shared->category(), *shared);
      return;
    }
    handler->onReceivedSignalPacket(shared);
  });
}

void TLKSignalManager::didFailToSendSignal(TLKSignalPacket packet) {
  auto shared = std::make_shared<TLKSignalPacket>(std::move(packet));
  service_.dispatch().runOnSerialQueue([this, shared] {
    {
      std::lock_guard lock(mutex_);
      ++failed_;
    }
    TLK_LOG(service_.logger(), TLKLogLevelWarning, "signal could not be delivered: %@", *shared);
    // Only a live handler is told of the failure; without one the failure is only logged.
    if (auto handler = handlerFor(*shared)) handler->onSignalPacketFailed(shared);
  });
}

void TLKSignalManager::pushRegistry() {
  std::lock_guard lock(mutex_);
  pushRegistered_ = true;
}

void TLKSignalManager::registerApnsDeviceToken(std::vector<uint8_t> token) {
  std::lock_guard lock(mutex_);
  pushToken_ = std::move(token);
}

bool TLKSignalManager::isPushRegistered() const {
  std::lock_guard lock(mutex_);
  return pushRegistered_;
}

std::vector<uint8_t> TLKSignalManager::pushToken() const {
  std::lock_guard lock(mutex_);
  return pushToken_;
}

void TLKSignalManager::resetUdpSignalChannel() {
  TLK_LOG(service_.logger(), TLKLogLevelInfo, "reset signal channel");
  service_.backend().resetSignalChannel();
}

void TLKSignalManager::resetUdpSignalChannelIfBackground() {
  // The channel is reset only while the back end reports the app in the background.
  if (service_.backend().isAppInBackground()) resetUdpSignalChannel();
}

void TLKSignalManager::printSignalChannelStatistics() {
  // The counters are copied under the lock and logged afterwards, so the back end's statistics
  // call is never made while mutex_ is held.
  uint64_t sent, received, dropped, failed;
  {
    std::lock_guard lock(mutex_);
    sent = sent_;
    received = received_;
    dropped = dropped_;
    failed = failed_;
  }
  TLK_LOG(service_.logger(), TLKLogLevelInfo,
          "signal channel: sent %llu received %llu dropped %llu undeliverable %llu %s", sent, received,
          dropped, failed, service_.backend().signalChannelStatistics());
}

}  // namespace tlk
