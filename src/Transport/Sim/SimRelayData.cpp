/*
 * Keeps, per session and member, a receiver that orders the member's numbered messages and a
 * sender that numbers and resends messages to it. onPacket acknowledges and releases messages in
 * the member's order, sequence fans each out, and sendTo numbers it per destination; one 50 ms
 * check then resends what is due while anything stays unacknowledged.
 */
#include "Transport/Sim/SimRelayData.h"

namespace tlk::sim {

namespace {
// How often the relay looks for messages to resend while any are unacknowledged.
constexpr double kResendCheckSeconds = 0.05;
}  // namespace

SimRelayData::SimRelayData(Queue& queue, const Clock& clock, Forward forward, RoundTripOf roundTripOf)
    : queue_(queue), clock_(clock), forward_(std::move(forward)), roundTripOf_(std::move(roundTripOf)) {}

void SimRelayData::onPacket(int64_t from, const SimPacket& packet, const SimCallSession& session) {
  Peer& peer = peers_[{session.sid, from}];
  if (peer.stream != packet.dataStream) {
    // A new session object of the member (it rejoined): both directions start again.
    if (peer.stream != 0) {
      peer.fromMember = SimDataReceiver{};
      peer.toMember.restart();
      armResend();
    }
    peer.stream = packet.dataStream;
  }
  if (packet.dataAckOnly) {
    peer.toMember.acknowledge(packet.dataAck);
    return;
  }
  auto ready = peer.fromMember.accept(packet);
  // Acknowledged on every data message, even one that releases nothing.
  forward_(from, SimDataAck(peer.fromMember.ack()));
  for (auto& p : ready) sequence(from, std::move(p), session);
}

void SimRelayData::sequence(int64_t from, SimPacket packet, const SimCallSession& session) {
  packet.fromUid = from;
  // The observer sees each message once, before fan-out, in the session's order.
  if (observer_) observer_(session.sid, packet);
  if (packet.toUid != 0) {
    if (session.isIn(packet.toUid) && packet.toUid != from)
      sendTo(session.sid, packet.toUid, std::move(packet));
    return;
  }
  for (int64_t uid : session.membersIn()) {
    if (uid != from) sendTo(session.sid, uid, packet);
  }
}

void SimRelayData::sendTo(int64_t sessionId, int64_t to, SimPacket packet) {
  peers_[{sessionId, to}].toMember.number(packet, clock_.monotonicUs());
  forward_(to, std::move(packet));
  armResend();
}

void SimRelayData::armResend() {
  if (resendArmed_) return;
  // One check at a time; the flag clears before resend runs so resend can re-arm it.
  resendArmed_ = true;
  resendTimer_ = queue_.after(kResendCheckSeconds, [this] {
    resendArmed_ = false;
    resend();
  });
}

void SimRelayData::resend() {
  const int64_t nowUs = clock_.monotonicUs();
  bool pending = false;
  for (auto& [key, peer] : peers_) {
    // The resend interval follows each receiver's round trip as the relay last heard it.
    for (auto& p : peer.toMember.due(nowUs, SimDataResendAfterUs(roundTripOf_(key.second)))) {
      forward_(key.second, std::move(p));
    }
    pending = pending || peer.toMember.pending();
  }
  if (pending) armResend();
}

void SimRelayData::prune(const std::map<int64_t, SimCallSession>& sessions) {
  std::erase_if(peers_, [&](const auto& entry) {
    auto it = sessions.find(entry.first.first);
    // Peers of ended sessions or departed members go, and resend stops looking at them.
    return it == sessions.end() || !it->second.isIn(entry.first.second);
  });
}

}  // namespace tlk::sim
