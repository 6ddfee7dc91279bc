/*
 * Sits between loopback clients and a loopback UDP server, delaying, jittering and dropping
 * datagrams both ways. One background thread polls the listening socket plus one upstream socket
 * per client, queues each surviving datagram with a due time, and sends whatever has come due.
 * Each client, told apart by source port, gets its own upstream socket, so a server reply arriving
 * there maps back to it.
 */
#include "Transport/Net/ImpairingRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <queue>
#include <random>
#include <thread>
#include <vector>

namespace tlk::test {

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

// Port 0 lets the system choose; if binding fails the socket is closed and -1 returned.
int boundSocket(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  const sockaddr_in a = loopback(port);
  if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

struct ImpairingRelay::State {
  struct Pending {
    Clock::time_point due;
    int fd;
    sockaddr_in to;
    std::vector<uint8_t> bytes;
    // With std::greater the queue is a min-heap on due time, so top() is always the earliest
    // datagram.
    bool operator>(const Pending& o) const { return due > o.due; }
  };
  // A client as the listening socket sees it, keyed by its port; its socket towards the server.
  struct Client {
    sockaddr_in address;
    int upstream;
  };

  Impairment impairment;
  sockaddr_in server;
  int listener = -1;
  uint16_t port = 0;
  std::mt19937 random;
  std::map<uint16_t, Client> clients;
  std::priority_queue<Pending, std::vector<Pending>, std::greater<>> pending;
  std::atomic<uint64_t> dropped{0};
  std::atomic<bool> stop{false};
  std::thread thread;

  void schedule(int fd, const sockaddr_in& to, const uint8_t* data, size_t size) {
    // A draw in [0,1) below loss drops the datagram: loss 0 never drops, loss 1 always does, 0.1
    // drops about one in ten.
    if (std::uniform_real_distribution<double>(0, 1)(random) < impairment.loss) {
      ++dropped;
      return;
    }
    const int32_t jitter =
        impairment.jitterMs > 0 ? std::uniform_int_distribution<int32_t>(0, impairment.jitterMs)(random) : 0;
    pending.push({Clock::now() + std::chrono::milliseconds(impairment.delayMs + jitter), fd, to,
                  std::vector<uint8_t>(data, data + size)});
  }

  void run() {
    std::vector<uint8_t> buffer(65536);
    while (!stop) {
      // Rebuilt each round because clients can be added; owners[i] names the client behind fds[i],
      // slot 0 being the listener.
      std::vector<pollfd> fds{{listener, POLLIN, 0}};
      std::vector<uint16_t> owners{0};
      for (const auto& [key, c] : clients) {
        fds.push_back({c.upstream, POLLIN, 0});
        owners.push_back(key);
      }
      int timeoutMs = 20;
      if (!pending.empty()) {
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(pending.top().due - Clock::now());
        // Sleeps no longer than until the next due datagram, at most 20 ms so stop is noticed
        // soon, and zero when one is already late.
        timeoutMs = std::clamp(int(wait.count()), 0, 20);
      }
      poll(fds.data(), fds.size(), timeoutMs);
      for (size_t i = 0; i < fds.size(); ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n =
            recvfrom(fds[i].fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) continue;
        if (i == 0) {
          // From a client: on to the server through the client's own socket.
          auto it = clients.find(ntohs(from.sin_port));
          if (it == clients.end()) {
            const int upstream = boundSocket(0);
            if (upstream < 0) continue;
            it = clients.emplace(ntohs(from.sin_port), Client{from, upstream}).first;
          }
          schedule(it->second.upstream, server, buffer.data(), size_t(n));
        } else {
          // From the server: back to the client whose socket it came to.
          schedule(listener, clients.at(owners[i]).address, buffer.data(), size_t(n));
        }
      }
      while (!pending.empty() && pending.top().due <= Clock::now()) {
        const Pending& p = pending.top();
        sendto(p.fd, p.bytes.data(), p.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&p.to),
               sizeof p.to);
        // Popped only after sendto, since p refers into the queue.
        pending.pop();
      }
    }
  }
};

ImpairingRelay::ImpairingRelay(uint16_t serverPort, Impairment impairment, uint32_t seed)
    : state_(std::make_unique<State>()) {
  state_->impairment = impairment;
  state_->server = loopback(serverPort);
  state_->random.seed(seed);
  state_->listener = boundSocket(0);
  if (state_->listener < 0) return;
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(state_->listener, reinterpret_cast<sockaddr*>(&a), &len);
  state_->port = ntohs(a.sin_port);
  // The thread holds a raw State pointer, which stays valid because the destructor joins before
  // state_ goes; if binding failed, no thread starts and port stays 0.
  state_->thread = std::thread([s = state_.get()] { s->run(); });
}

ImpairingRelay::~ImpairingRelay() {
  // Stop and join first, so the thread no longer polls the sockets closed next.
  state_->stop = true;
  if (state_->thread.joinable()) state_->thread.join();
  for (const auto& [key, c] : state_->clients) close(c.upstream);
  if (state_->listener >= 0) close(state_->listener);
}

uint16_t ImpairingRelay::port() const {
  return state_->port;
}

uint64_t ImpairingRelay::dropped() const {
  return state_->dropped;
}

}  // namespace tlk::test
