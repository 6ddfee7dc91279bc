#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "Runtime/Queue.h"

namespace tlk {

class Runtime;

class TLKDataUdpSocketDelegate {
 public:
  virtual ~TLKDataUdpSocketDelegate() = default;
  // A datagram from the connected peer; called on the socket's own queue.
  virtual void receiveData(std::span<const uint8_t> data) = 0;
};

// A UDP socket connected to one server, so the kernel drops datagrams from anyone else. Reading
// polls the non-blocking socket from a repeating task of the runtime, so it runs in virtual time
// too and needs no reader thread.
class TLKDataUdpSocket {
 public:
  static constexpr double kPollSeconds = 0.005;
  static constexpr size_t kMaxDatagramBytes = 65535;

  // `host` is an address or name, `port` 1...65535; null when the socket cannot be opened or connected.
  static std::unique_ptr<TLKDataUdpSocket> initHost(Runtime& runtime, const std::string& host, int32_t port);
  ~TLKDataUdpSocket();
  TLKDataUdpSocket(const TLKDataUdpSocket&) = delete;
  TLKDataUdpSocket& operator=(const TLKDataUdpSocket&) = delete;

  void setDelegate(std::weak_ptr<TLKDataUdpSocketDelegate> delegate);
  // False when the datagram could not be handed to the kernel whole.
  bool sendData(std::span<const uint8_t> data);
  // The local port the socket is bound to.
  int32_t localPort() const;

 private:
  struct Io;
  TLKDataUdpSocket(std::shared_ptr<Io> io, std::shared_ptr<Queue> queue);

  std::shared_ptr<Io> io_;
  std::shared_ptr<Queue> queue_;
  TimerHandle poll_;
};

}  // namespace tlk
