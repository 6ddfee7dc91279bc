/*
 * Runs the simulated signalling server. Packets from each host pass through that host's
 * SimSignalChannel, which acknowledges them and releases them once and in order. onSignal then
 * maps the host to its uid through the directory and hands the signal to the rules over the
 * session table. Each delivery the rules produce goes through deliver, which addresses and stamps
 * it and sends it on the recipient's channel.
 */
#include "Transport/Sim/SimSignalServer.h"

#include "Runtime/Dict.h"
#include "Runtime/Uuid.h"
#include "Transport/TLKLog.h"

namespace tlk::sim {

SimSignalServer::SimSignalServer(SimNetwork& network, SimDirectory& directory,
                                 std::map<int64_t, SimCallSession>& sessions, TLKLogger& logger)
    : network_(network),
      directory_(directory),
      sessions_(sessions),
      logger_(logger),
      rules_(logger, [&network] { return network.runtime().clock().wallMs(); }),
      store_(sessions),
      queue_(network.runtime().makeSerialQueue("com.tlkit.sim.server.signal")) {}

SimSignalChannel& SimSignalServer::channelTo(HostId host) {
  // operator[] adds an empty entry for a new host, which is filled on the spot; the channel lives
  // as long as the server.
  auto& channel = channels_[host];
  if (!channel) {
    channel = std::make_unique<SimSignalChannel>(
        *queue_, network_.runtime().clock(),
        [this, host](SimPacket p) { network_.sendToHost(host, std::move(p)); },
        [this, host](const TLKSignalPacket& lost) {
          // Delivery failures are only logged; no retry follows.
          TLK_LOG(logger_, TLKLogLevelWarning, "server: signal to host %d could not be delivered: %@", host,
                  lost.signalDict);
        });
  }
  return *channel;
}

void SimSignalServer::receive(HostId from, const SimPacket& packet) {
  for (const auto& inOrder : channelTo(from).receive(packet)) {
    if (inOrder.signal) onSignal(from, *inOrder.signal);
  }
}

void SimSignalServer::acknowledged(HostId from, uint64_t channelSeq) {
  channelTo(from).acknowledged(channelSeq);
}

void SimSignalServer::nonMemberMedia(int64_t uid, int64_t sid) {
  // A member that left or was removed learns it at once; one that never joined may only be waiting
  // for its accept to get through, so it is told only when that has plainly not happened.
  constexpr int64_t kTellEveryMs = 2000, kNewcomerGraceMs = 20'000, kQuietResetMs = 5000;
  auto it = sessions_.find(sid);
  if (it == sessions_.end()) return;
  const int64_t now = network_.runtime().clock().monotonicMs();
  NonMemberWatch& watch = nonMembers_[{uid, sid}];
  // The watch restarts after more than 5 s without such media; for example, media at 0, 3000 and
  // 9000 ms restarts it at 9000.
  if (watch.lastMs == 0 || now - watch.lastMs > kQuietResetMs) watch.firstMs = now;
  watch.lastMs = now;
  const bool wasMember = it->second.states.count(uid) != 0;
  // A uid never in the session is told only after 20 s of unbroken media.
  if (!wasMember && now - watch.firstMs < kNewcomerGraceMs) return;
  // No more than one notice every 2 s for each uid and session.
  if (watch.toldMs != 0 && now - watch.toldMs < kTellEveryMs) return;
  watch.toldMs = now;
  TLK_LOG(logger_, TLKLogLevelInfo, "server: %lld sends media into session %lld without being in it", uid,
          sid);
  deliver(rules_.memberState(it->second, uid));
}

void SimSignalServer::onSignal(HostId host, const TLKSignalPacket& packet) {
  const auto from = directory_.uidOf(host);
  if (!from) {
    TLK_LOG(logger_, TLKLogLevelWarning, "server: signal from unknown host %d dropped", host);
    return;
  }
  for (auto& delivery : rules_.handle(*from, packet.signalDict, store_)) deliver(std::move(delivery));
}

void SimSignalServer::deliver(TLKSignalDelivery delivery) {
  const auto client = directory_.find(delivery.to);
  if (!client) return;  // recording members and unknown uids have no connection
  Dict& d = delivery.signal;
  d["t"] = delivery.to;
  // Given an id if it has none, so the receiving channel can recognise repeats.
  if (!d.contains("id")) d["id"] = uuidString(network_.random());
  d["ts"] = network_.runtime().clock().wallMs();
  SimPacket p;
  p.signal = std::make_shared<TLKSignalPacket>(std::move(d));
  // Clients in the background get the signal marked as a VoIP push, the others as channel.
  p.signalSource = client->background ? TLKSignalSourceVoipPush : TLKSignalSourceChannel;
  channelTo(client->host).send(std::move(p));
}

void SimSignalServer::sendNewRelays(int64_t sid, const Dict& newRelay) {
  auto it = sessions_.find(sid);
  if (it == sessions_.end()) return;
  for (auto& delivery : rules_.newRelays(it->second, newRelay)) deliver(std::move(delivery));
}

}  // namespace tlk::sim
