#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Transport/TLKSignalPacket.h"

namespace tlk {

class TLKSdwan;

enum : int32_t {
  TLKSignalCategoryCall = 1,
  TLKSignalCategoryCustom = 100,
};

class TLKSignalHandlerProtocol {
 public:
  virtual ~TLKSignalHandlerProtocol() = default;
  virtual void onReceivedSignalPacket(std::shared_ptr<TLKSignalPacket> /*packet*/) {}
  // A packet this client sent that the service could not deliver, after all its tries.
  virtual void onSignalPacketFailed(std::shared_ptr<TLKSignalPacket> /*packet*/) {}
};

// Sends signalling packets through the service's back end and hands received ones, on the serial
// queue, to the handler registered for their category.
class TLKSignalManager {
 public:
  explicit TLKSignalManager(TLKSdwan& service);

  void registerSignalHandler(std::weak_ptr<TLKSignalHandlerProtocol> handler, int32_t category);
  // Stamp "id" and "ts" and queue the packet for sending.
  void sendSignal(TLKSignalPacket packet);
  void sendCustomSignal(TLKSignalPacket packet, int64_t to);

  void pushRegistry();
  void registerApnsDeviceToken(std::vector<uint8_t> token);
  void resetUdpSignalChannel();
  void resetUdpSignalChannelIfBackground();
  void printSignalChannelStatistics();

  // Entry point of the back end for every received packet (any thread).
  void didReceiveSignalPacket(TLKSignalPacket packet);
  // The back end gave up delivering a sent packet (any thread); its category's handler hears of it
  // on the serial queue.
  void didFailToSendSignal(TLKSignalPacket packet);

  bool isPushRegistered() const;
  std::vector<uint8_t> pushToken() const;

 private:
  void stamp(TLKSignalPacket& packet);
  std::shared_ptr<TLKSignalHandlerProtocol> handlerFor(const TLKSignalPacket& packet);

  TLKSdwan& service_;
  mutable std::mutex mutex_;
  std::map<int32_t, std::weak_ptr<TLKSignalHandlerProtocol>> handlers_;
  bool pushRegistered_ = false;
  std::vector<uint8_t> pushToken_;
  uint64_t sent_ = 0, received_ = 0, dropped_ = 0, failed_ = 0;
};

}  // namespace tlk
