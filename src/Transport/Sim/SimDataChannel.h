#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "Transport/Sim/SimPacket.h"

namespace tlk::sim {

// The sending end of one hop of the reliable data channel: numbers data messages and keeps each
// until the far end acknowledges it, so that it can be sent again.
class SimDataSender {
 public:
  // Gives the message the hop's next number and keeps a copy.
  void number(SimPacket& packet, int64_t nowUs);
  // Everything up to `ack` arrived.
  void acknowledge(uint32_t ack);
  // Messages still unacknowledged `rtoUs` after they were last sent; they count as sent now.
  std::vector<SimPacket> due(int64_t nowUs, int64_t rtoUs);
  bool pending() const { return !unacked_.empty(); }
  // The far end started afresh: what it has not acknowledged is numbered again from 1, due now.
  void restart();

 private:
  struct Unacked {
    SimPacket packet;
    int64_t sentUs;
  };
  uint32_t last_ = 0;
  std::map<uint32_t, Unacked> unacked_;
};

// The receiving end of one hop: puts numbered messages back in order and drops duplicates.
class SimDataReceiver {
 public:
  // How far ahead of the next expected number a message is kept; later ones are dropped and come
  // again, so a peer cannot make the receiver hold an unbounded backlog.
  static constexpr uint32_t kWindow = 4096;

  // The messages that are now in order, oldest first: none for a duplicate or while a gap is open.
  std::vector<SimPacket> accept(const SimPacket& packet);
  // Every message up to this number has arrived.
  uint32_t ack() const { return delivered_; }

 private:
  uint32_t delivered_ = 0;
  std::map<uint32_t, SimPacket> early_;
};

// The acknowledgement of a hop: a data packet that carries only `dataAck`.
SimPacket SimDataAck(uint32_t ack);

// How long an unacknowledged message waits before it goes again, for a measured round trip.
int64_t SimDataResendAfterUs(int32_t rttMs);

}  // namespace tlk::sim
