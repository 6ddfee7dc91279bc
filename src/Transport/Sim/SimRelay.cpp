/*
 * Receives packets already attributed to a logged-in uid and keeps per-uid state that resets when
 * the uid's session changes. Media and control pass only from members to other members, echoes
 * come back as replies, and data messages go to the data channel, which sends through forward too.
 * A one-second tick turns counted uplink loss into percentages and reports to each member.
 */
#include "Transport/Sim/SimRelay.h"

#include <algorithm>

namespace tlk::sim {

SimRelay::SimRelay(SimNetwork& network, SimDirectory& directory,
                   const std::map<int64_t, SimCallSession>& sessions)
    : network_(network),
      directory_(directory),
      sessions_(sessions),
      queue_(network.runtime().makeSerialQueue("com.tlkit.sim.relay")) {
  ticker_ = queue_->every(1.0, [this] { tick(); });
  data_ = std::make_unique<SimRelayData>(
      *queue_, network.runtime().clock(), [this](int64_t to, SimPacket p) { forward(to, std::move(p)); },
      [this](int64_t uid) { return clients_[uid].rttMs; });
}

void SimRelay::forward(int64_t to, SimPacket packet) {
  const auto client = directory_.find(to);
  if (!client) return;
  // Per-receiver hop numbers let the client measure downlink loss; relayed_ counts packets handed
  // to the network, including those the link then drops.
  packet.hopSeq = ++clients_[to].downSeq;
  packet.sentUs = network_.runtime().clock().monotonicUs();
  ++relayed_;
  network_.sendToHost(client->host, std::move(packet));
}

bool SimRelay::wantsThumb(int64_t receiver, int64_t sender) {
  constexpr int64_t kThumbStreamLapseUs = 2'000'000;
  const Client& s = clients_[sender];
  // No thumbnail from the sender in the last 2 s means every receiver gets the full stream.
  if (s.lastThumbUs < 0 || network_.runtime().clock().monotonicUs() - s.lastThumbUs > kThumbStreamLapseUs)
    return false;
  const auto& ratios = clients_[receiver].viewRatioOf;
  const auto ratio = ratios.find(sender);
  // An unreported ratio counts as large: 0.05 yields the thumbnail, none or 0.2 the full stream.
  return ratio != ratios.end() && ratio->second < kThumbViewRatio;
}

void SimRelay::onPacket(int64_t from, const SimPacket& packet) {
  Client& c = clients_[from];
  if (c.sessionId != packet.sessionId) {
    const uint32_t downSeq = c.downSeq;  // the client keeps counting what it receives
    c = Client{};
    c.sessionId = packet.sessionId;
    c.downSeq = downSeq;
  }
  // Every packet type counts toward uplink loss, before any membership check.
  c.uplinkLoss.onPacket(packet.hopSeq);

  auto it = sessions_.find(packet.sessionId);
  const bool member = it != sessions_.end() && it->second.isIn(from);
  switch (packet.type) {
    case PacketType::Echo: {
      // Echoes are answered regardless of membership; the reply keeps echoSentUs so the client can
      // time it.
      c.rttMs = packet.rttMs;
      SimPacket reply = packet;
      reply.type = PacketType::EchoReply;
      forward(from, std::move(reply));
      return;
    }
    case PacketType::Control:
      if (member) control(from, c, packet);
      return;
    case PacketType::Media: {
      if (!member) {  // only members of the session may send into it
        if (nonMember_ && it != sessions_.end()) nonMember_(from, packet.sessionId);
        return;
      }
      if (packet.kind == MediaKind::Data) return data_->onPacket(from, packet, it->second);
      SimPacket out = packet;
      out.fromUid = from;
      if (packet.toUid != 0) {
        if (it->second.isIn(packet.toUid) && packet.toUid != from) forward(packet.toUid, std::move(out));
        return;
      }
      const bool video = packet.kind == MediaKind::Video;
      // Stamped before the loop so this very frame already counts as a live thumbnail stream.
      if (video && packet.isThumb) c.lastThumbUs = network_.runtime().clock().monotonicUs();
      for (int64_t uid : it->second.membersIn()) {
        // Each video receiver gets exactly one of the sender's two streams, the one matching
        // wantsThumb; audio goes to every other member.
        if (uid == from || (video && wantsThumb(uid, from) != packet.isThumb)) continue;
        forward(uid, out);
      }
      return;
    }
    default:
      return;
  }
}

void SimRelay::control(int64_t from, Client& c, const SimPacket& packet) {
  const auto& session = sessions_.at(packet.sessionId);
  switch (packet.control) {
    case ControlKind::AppState: {
      c.muted = packet.muted;
      c.cameraOn = packet.cameraOn;
      SimPacket out = packet;
      out.fromUid = from;
      for (int64_t uid : session.membersIn()) {
        if (uid != from) forward(uid, out);
      }
      return;
    }
    case ControlKind::AskForIFrame:
      if (session.isIn(packet.toUid)) {
        SimPacket out = packet;
        out.fromUid = from;
        // Tells the sender which of its streams the asker receives, so it keys that one.
        out.isThumb = wantsThumb(from, packet.toUid);
        forward(packet.toUid, std::move(out));
      }
      return;
    case ControlKind::ViewRatio:
      c.viewRatioOf[packet.toUid] = packet.viewRatio;
      return;
  }
}

void SimRelay::tick() {
  data_->prune(sessions_);
  // All percentages are taken first, so every report sees this second's values of the peers.
  for (auto& [uid, c] : clients_) c.lossUp = c.uplinkLoss.takePercent();
  for (auto& [uid, c] : clients_) {
    auto it = sessions_.find(c.sessionId);
    if (it == sessions_.end() || !it->second.isIn(uid)) continue;
    SimPacket report;
    report.type = PacketType::Report;
    report.sessionId = c.sessionId;
    report.lossRateUp = c.lossUp;
    int32_t rttSum = 0, peers = 0;
    for (int64_t other : it->second.membersIn()) {
      if (other == uid) continue;
      auto o = clients_.find(other);
      if (o == clients_.end()) continue;
      rttSum += o->second.rttMs;
      ++peers;
      // Unknown round trips are listed as -1 and add 0 to the sum: peers at 40 ms and unknown give
      // peerRttMs 20.
      report.peerRtts.emplace_back(other, o->second.rttMs > 0 ? o->second.rttMs : -1);
      report.peerLossUp = std::max(report.peerLossUp, o->second.lossUp);
      if (auto v = o->second.viewRatioOf.find(uid); v != o->second.viewRatioOf.end())
        report.viewRatioMax = std::max(report.viewRatioMax, v->second);
    }
    report.peerRttMs = peers ? rttSum / peers : 0;
    forward(uid, std::move(report));
  }
}

}  // namespace tlk::sim
