/*
 * Wraps a non-blocking, connected UDP socket. The file descriptor and delegate live in a shared Io
 * object. A repeating task on the socket's serial queue calls drain, which reads every waiting
 * datagram into one reused buffer and hands each to the delegate. The task holds only a weak
 * reference to Io and the destructor cancels it, so the descriptor closes once the socket's own Io
 * reference is gone.
 */
#include "Transport/TLKDataUdpSocket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "Runtime/Runtime.h"

namespace tlk {

struct TLKDataUdpSocket::Io {
  explicit Io(int fd) : fd(fd) {}
  // Io owns the descriptor and closes it when its last shared owner goes.
  ~Io() { ::close(fd); }

  std::weak_ptr<TLKDataUdpSocketDelegate> delegate() {
    std::lock_guard lock(mutex);
    // Returns a copy taken under the lock, so setDelegate may run on another thread.
    return delegate_;
  }
  void drain();

  const int fd;
  std::mutex mutex;
  std::weak_ptr<TLKDataUdpSocketDelegate> delegate_;
  // Only the socket's queue drains: one buffer serves every poll (200 a second) instead of a fresh
  // zeroed 64 KB each time.
  std::vector<uint8_t> buffer = std::vector<uint8_t>(TLKDataUdpSocket::kMaxDatagramBytes);
};

namespace {

int openConnected(const std::string& host, int32_t port) {
  // Out-of-range ports and empty hosts fail before any lookup.
  if (port < 1 || port > 65535 || host.empty()) return -1;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  // Tries each resolved address in turn until one both opens and connects; connect on a UDP socket
  // only fixes the peer and sends nothing.
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  return fd;
}

}  // namespace

// Reads every waiting datagram. Errors such as a refused port (ICMP) only end this round.
void TLKDataUdpSocket::Io::drain() {
  for (;;) {
    // MSG_TRUNC makes recv return the datagram's full length even when it did not fit, which the
    // size check below relies on.
    ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0) {
      if (errno == EINTR) continue;
      // EAGAIN (nothing more waiting) and every other error end this round; the next poll tries
      // again.
      return;
    }
    if (static_cast<size_t>(n) > buffer.size()) continue;  // larger than any datagram we accept
    if (auto delegate = this->delegate().lock()) {
      delegate->receiveData(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)));
    }
  }
}

std::unique_ptr<TLKDataUdpSocket> TLKDataUdpSocket::initHost(Runtime& runtime, const std::string& host,
                                                             int32_t port) {
  int fd = openConnected(host, port);
  if (fd < 0) return nullptr;
  return std::unique_ptr<TLKDataUdpSocket>(
      new TLKDataUdpSocket(std::make_shared<Io>(fd), runtime.makeSerialQueue("com.px.dataUdpSocket")));
}

TLKDataUdpSocket::TLKDataUdpSocket(std::shared_ptr<Io> io, std::shared_ptr<Queue> queue)
    : io_(std::move(io)), queue_(std::move(queue)) {
  poll_ = queue_->every(kPollSeconds, [weak = std::weak_ptr<Io>(io_)] {
    // A tick that finds the Io already gone does nothing.
    if (auto io = weak.lock()) io->drain();
  });
}

TLKDataUdpSocket::~TLKDataUdpSocket() {
  poll_.cancel();
}

void TLKDataUdpSocket::setDelegate(std::weak_ptr<TLKDataUdpSocketDelegate> delegate) {
  std::lock_guard lock(io_->mutex);
  io_->delegate_ = std::move(delegate);
}

bool TLKDataUdpSocket::sendData(std::span<const uint8_t> data) {
  ssize_t sent;
  do {
    // MSG_NOSIGNAL keeps a failed send from raising SIGPIPE; interrupted sends are retried.
    sent = ::send(io_->fd, data.data(), data.size(), MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  // A short count also fails: 100 of 120 bytes sent returns false.
  return sent >= 0 && static_cast<size_t>(sent) == data.size();
}

int32_t TLKDataUdpSocket::localPort() const {
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  // Ports come back in network byte order; a failed lookup or any other address family yields 0.
  if (::getsockname(io_->fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  if (local.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
  if (local.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
  return 0;
}

}  // namespace tlk
