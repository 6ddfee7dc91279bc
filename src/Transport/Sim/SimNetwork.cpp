/*
 * Holds the hosts of the star network, each with its own uplink and downlink, all sharing this
 * network's random stream and serial queue. sendToServer and sendToHost hand a packet to the
 * host's link with a callback that, on arrival, calls whichever receiver is registered at that
 * moment.
 */
#include "Transport/Sim/SimNetwork.h"

namespace tlk::sim {

SimNetwork::SimNetwork(Runtime& runtime, uint64_t seed)
    // Its own stream: the runtime seeded with the same number must not draw the same ids.
    : runtime_(runtime),
      random_(seed ^ 0x5ee5'd0c3'a1b2'c3d4ULL),
      queue_(runtime.makeSerialQueue("com.tlkit.sim.network")) {}

SimNetwork::~SimNetwork() {
  // Releases the queue reference first, ahead of the host table whose links its pending deliveries
  // refer to.
  queue_.reset();
}

HostId SimNetwork::addHost(std::string name) {
  Host host;
  host.name = std::move(name);
  host.up = std::make_unique<SimLink>(*queue_, runtime_.clock(), random_);
  host.down = std::make_unique<SimLink>(*queue_, runtime_.clock(), random_);
  hosts_.push_back(std::move(host));
  // Ids are indexes into hosts_, counting from 0 in order of addition.
  return static_cast<HostId>(hosts_.size() - 1);
}

// Null for a negative or unknown id.
SimNetwork::Host* SimNetwork::find(HostId host) {
  return host >= 0 && static_cast<size_t>(host) < hosts_.size() ? &hosts_[static_cast<size_t>(host)]
                                                                : nullptr;
}

void SimNetwork::setHostReceiver(HostId host, HostReceiver receiver) {
  if (Host* h = find(host)) h->receiver = std::make_shared<HostReceiver>(std::move(receiver));
}

void SimNetwork::setServerReceiver(ServerReceiver receiver) {
  server_ = std::make_shared<ServerReceiver>(std::move(receiver));
}

SimLink& SimNetwork::uplink(HostId host) {
  return *find(host)->up;
}
SimLink& SimNetwork::downlink(HostId host) {
  return *find(host)->down;
}

void SimNetwork::setConditions(HostId host, const LinkConditions& up, const LinkConditions& down) {
  uplink(host).setConditions(up);
  downlink(host).setConditions(down);
}

const std::string& SimNetwork::hostName(HostId host) const {
  return hosts_.at(static_cast<size_t>(host)).name;
}

bool SimNetwork::sendToServer(HostId from, SimPacket packet) {
  Host* h = find(from);
  if (!h) return false;
  const size_t bytes = packet.wireBytes();
  return h->up->transmit(bytes, [this, from, packet = std::move(packet)] {
    // Copying the pointer keeps the receiver alive through the call even if it is replaced
    // meanwhile.
    if (auto server = server_) (*server)(from, packet);
  });
}

bool SimNetwork::sendToHost(HostId to, SimPacket packet) {
  Host* h = find(to);
  if (!h) return false;
  const size_t bytes = packet.wireBytes();
  // Looked up at delivery: the host table may have grown meanwhile.
  return h->down->transmit(bytes, [this, to, packet = std::move(packet)] {
    if (auto receiver = find(to)->receiver) (*receiver)(packet);
  });
}

}  // namespace tlk::sim
