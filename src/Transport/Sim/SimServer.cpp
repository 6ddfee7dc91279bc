/*
 * Routes every packet arriving at the server host: signals and their acknowledgements to the
 * signalling server, everything else to the relay under the uid the directory holds for the
 * sending host.
 */
#include "Transport/Sim/SimServer.h"

namespace tlk::sim {

// Members initialise in declaration order, so the directory and session table exist before the
// signalling server and relay take references to them.
SimServer::SimServer(SimNetwork& network)
    : network_(network),
      logger_(&network.runtime().clock()),
      signals_(network, directory_, sessions_, logger_),
      relay_(network, directory_, sessions_),
      qualityCollector_(network.runtime().mainQueue()) {
  network_.setServerReceiver([this](HostId from, const SimPacket& packet) { onPacket(from, packet); });
  relay_.setNonMemberHandler([this](int64_t uid, int64_t sid) { signals_.nonMemberMedia(uid, sid); });
}

void SimServer::onPacket(HostId from, const SimPacket& packet) {
  if (packet.type == PacketType::Signal) return signals_.receive(from, packet);
  if (packet.type == PacketType::SignalAck) return signals_.acknowledged(from, packet.channelSeq);
  // Media and probes count only from a logged-in host, under its own uid.
  if (const auto uid = directory_.uidOf(from)) relay_.onPacket(*uid, packet);
}

}  // namespace tlk::sim
