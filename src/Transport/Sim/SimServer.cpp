#include "Transport/Sim/SimServer.h"

namespace tlk::sim {

SimServer::SimServer(SimNetwork& network)
    : network_(network),
      logger_(&network.runtime().clock()),
      signals_(network, directory_, sessions_, logger_),
      relay_(network, directory_, sessions_),
      qualityCollector_(network.runtime().mainQueue()) {
  network_.setServerReceiver([this](HostId from, const SimPacket& packet) { onPacket(from, packet); });
}

void SimServer::onPacket(HostId from, const SimPacket& packet) {
  if (packet.type == PacketType::Signal) {
    if (packet.signal) signals_.onSignal(from, *packet.signal);
    return;
  }
  // Media and probes count only from a logged-in host, under its own uid.
  if (const auto uid = directory_.uidOf(from)) relay_.onPacket(*uid, packet);
}

}  // namespace tlk::sim
