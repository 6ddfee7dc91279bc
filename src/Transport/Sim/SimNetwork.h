#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Runtime/Random.h"
#include "Runtime/Runtime.h"
#include "Transport/Sim/SimLink.h"
#include "Transport/Sim/SimPacket.h"

namespace tlk::sim {

using HostId = int;

// A star of hosts around one server host (signalling server and relay). Every host has an uplink
// and a downlink with their own impairments; host-to-host traffic always goes through the server.
// Deterministic for a given seed on the simulated runtime.
class SimNetwork {
 public:
  using HostReceiver = std::function<void(const SimPacket&)>;
  using ServerReceiver = std::function<void(HostId from, const SimPacket&)>;

  SimNetwork(Runtime& runtime, uint64_t seed);
  ~SimNetwork();

  HostId addHost(std::string name);
  void setHostReceiver(HostId host, HostReceiver receiver);
  void setServerReceiver(ServerReceiver receiver);

  SimLink& uplink(HostId host);
  SimLink& downlink(HostId host);
  void setConditions(HostId host, const LinkConditions& up, const LinkConditions& down);

  // Host -> server and server -> host. False when the link dropped the packet at once.
  bool sendToServer(HostId from, SimPacket packet);
  bool sendToHost(HostId to, SimPacket packet);

  Runtime& runtime() { return runtime_; }
  RandomSource& random() { return random_; }
  const std::string& hostName(HostId host) const;
  size_t hostCount() const { return hosts_.size(); }

 private:
  struct Host {
    std::string name;
    std::unique_ptr<SimLink> up;
    std::unique_ptr<SimLink> down;
    std::shared_ptr<HostReceiver> receiver;
  };
  Host* find(HostId host);

  Runtime& runtime_;
  SeededRandom random_;
  std::vector<Host> hosts_;
  std::shared_ptr<ServerReceiver> server_;
  // Declared last so it goes first: pending deliveries never outlive the links.
  std::shared_ptr<Queue> queue_;
};

}  // namespace tlk::sim
