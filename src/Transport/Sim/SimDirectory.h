#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "Transport/Sim/SimNetwork.h"

namespace tlk::sim {

// Which client uid sits on which host, as the server learned at login.
class SimDirectory {
 public:
  struct Client {
    HostId host;
    bool background = false;  // reachable by push only
  };

  void connect(int64_t uid, HostId host) { clients_[uid] = Client{host}; }
  void disconnect(int64_t uid) { clients_.erase(uid); }
  void setBackground(int64_t uid, bool background) {
    if (auto it = clients_.find(uid); it != clients_.end()) it->second.background = background;
  }
  std::optional<Client> find(int64_t uid) const {
    auto it = clients_.find(uid);
    return it == clients_.end() ? std::nullopt : std::optional<Client>(it->second);
  }
  // The uid logged in on a host; the server trusts this, not what a packet claims.
  std::optional<int64_t> uidOf(HostId host) const {
    for (const auto& [uid, client] : clients_) {
      if (client.host == host) return uid;
    }
    return std::nullopt;
  }

 private:
  std::map<int64_t, Client> clients_;
};

}  // namespace tlk::sim
