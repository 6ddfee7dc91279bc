#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tlk::net {

// A TURN relay and the credentials to allocate on it. The password is a secret: never logged.
struct TurnServer {
  std::string host;  // an IP address
  uint16_t port = 3478;
  std::string user;
  std::string password;
};

// One ICE connection to one peer: gathers this side's candidates (host addresses, the public address
// the first TURN server sees, and relayed ones on each TURN server given), takes the peer's description,
// checks the pairs and carries datagrams on the pair that works. Only datagrams from the peer's verified pair
// are handed on. The agent runs on a GLib main loop of the link's own; callbacks come from that loop's
// thread.
class IceLink {
 public:
  enum class State { Gathering, Connecting, Ready, Failed };
  struct Options {
    bool controlling = false;
    // Addresses to gather host candidates on; empty: every interface (loopback is then left out).
    std::vector<std::string> localAddresses;
    std::vector<TurnServer> turn;
    // Only relayed candidates: for tests of the relay path and for peers that must not learn each
    // other's address.
    bool forceRelay = false;
  };
  using Datagram = std::function<void(std::span<const uint8_t>)>;
  using StateChange = std::function<void(State)>;

  // None when the agent cannot be made.
  static std::unique_ptr<IceLink> create(Options options, Datagram onDatagram, StateChange onState = {});
  ~IceLink();
  IceLink(const IceLink&) = delete;
  IceLink& operator=(const IceLink&) = delete;

  // This side's description (credentials and candidates, as SDP text) once gathering is done; none
  // when gathering does not finish within `timeoutMs`.
  std::optional<std::string> localDescription(int64_t timeoutMs);
  // Starts the checks against the peer's description; false when it holds no usable candidate.
  bool setRemoteDescription(const std::string& description);
  // False before the link is ready.
  bool send(std::span<const uint8_t> datagram);
  State state() const;
  // Whether the pair in use goes through a relay (this side's or the peer's).
  bool relayed() const;
  // Waits until the link is ready or failed.
  State awaitSettled(int64_t timeoutMs) const;

  struct Impl;

 private:
  explicit IceLink(std::unique_ptr<Impl> impl);
  static void end(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tlk::net
