/*
 * One hop of the simulated reliable data channel: the sender keeps numbered messages until a
 * cumulative ack drops them and resends those past the timeout, while the receiver holds early
 * ones within a window and releases them in order.
 */
#include "Transport/Sim/SimDataChannel.h"

#include <algorithm>

namespace tlk::sim {

void SimDataSender::number(SimPacket& packet, int64_t nowUs) {
  packet.dataSeq = ++last_;
  unacked_.emplace(packet.dataSeq, Unacked{packet, nowUs});
}

void SimDataSender::acknowledge(uint32_t ack) {
  // Acknowledgement is cumulative: ack 5 removes messages 1 to 5 and keeps 6.
  unacked_.erase(unacked_.begin(), unacked_.upper_bound(ack));
}

std::vector<SimPacket> SimDataSender::due(int64_t nowUs, int64_t rtoUs) {
  std::vector<SimPacket> out;
  for (auto& [seq, u] : unacked_) {
    if (nowUs - u.sentUs < rtoUs) continue;
    u.sentUs = nowUs;
    out.push_back(u.packet);
  }
  return out;
}

void SimDataSender::restart() {
  auto old = std::move(unacked_);
  unacked_.clear();
  last_ = 0;
  for (auto& [seq, u] : old) {
    u.packet.dataSeq = ++last_;
    // A sent time of 0 makes every renumbered message due on the next due() call.
    unacked_.emplace(last_, Unacked{std::move(u.packet), 0});
  }
}

std::vector<SimPacket> SimDataReceiver::accept(const SimPacket& packet) {
  std::vector<SimPacket> ready;
  const uint32_t seq = packet.dataSeq;
  // Unsigned difference: with 3 delivered, seq 4100 is 4097 ahead, past the window, and dropped.
  if (seq <= delivered_ || seq - delivered_ > kWindow) return ready;
  early_.emplace(seq, packet);  // a second copy of a waiting message changes nothing
  for (auto it = early_.begin(); it != early_.end() && it->first == delivered_ + 1; it = early_.erase(it)) {
    ready.push_back(std::move(it->second));
    ++delivered_;
  }
  return ready;
}

SimPacket SimDataAck(uint32_t ack) {
  SimPacket p;
  p.type = PacketType::Media;
  p.kind = MediaKind::Data;
  p.dataAck = ack;
  p.dataAckOnly = true;
  return p;
}

int64_t SimDataResendAfterUs(int32_t rttMs) {
  constexpr int64_t kMinUs = 100'000;
  // Three round trips, at least 100 ms: 20 ms gives 100 ms, 50 ms gives 150 ms.
  return std::max<int64_t>(kMinUs, int64_t{3} * rttMs * 1000);
}

}  // namespace tlk::sim
