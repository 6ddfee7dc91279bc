#pragma once

#include <string>
#include <vector>

#include "Transport/Net/ServerPlace.h"

namespace tlk::test {

// Machines behind NAT, made of network namespaces: a public network 198.18.0.0/24 with the servers at
// 198.18.0.1, and per client a router that masquerades the client's private network 10.77.<n>.0/24
// onto the public one. Needs root, iproute2 and nftables; everything is deleted with the object.
class NatLab {
 public:
  static constexpr char kServerAddress[] = "198.18.0.1";

  explicit NatLab(int clients);
  ~NatLab();
  NatLab(const NatLab&) = delete;
  NatLab& operator=(const NatLab&) = delete;

  // False when the namespaces could not be made (not root, tools missing).
  bool built() const { return built_; }
  ServerPlace servers() const { return {publicNs_, kServerAddress}; }
  // The namespace of client `n` (0-based) and its private address.
  const std::string& client(int n) const { return clients_.at(size_t(n)); }
  static std::string clientAddress(int n) { return "10.77." + std::to_string(n + 1) + ".2"; }
  // Drops what the clients' routers forward to each other, so that only the servers are reachable:
  // the direct path between clients is gone and media must take the relay.
  bool blockDirectPaths();

 private:
  bool run(const std::vector<std::string>& argv);
  bool nft(const std::string& netns, const std::string& rules);

  std::string prefix_;
  std::string publicNs_;
  std::vector<std::string> routers_, clients_;
  bool built_ = false;
};

}  // namespace tlk::test
