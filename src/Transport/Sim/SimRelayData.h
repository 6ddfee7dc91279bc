#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "Runtime/Runtime.h"
#include "Transport/Sim/SimDataChannel.h"
#include "Transport/Sim/SimSessionTable.h"

namespace tlk::sim {

// The relay's part of the reliable data channel. It takes each member's data messages in that
// member's order, puts all messages of a session in one call-wide order, and hands each to every
// other member (or the one addressee) exactly once and in that order, resending over each hop
// until acknowledged.
class SimRelayData {
 public:
  using Forward = std::function<void(int64_t to, SimPacket packet)>;
  using RoundTripOf = std::function<int32_t(int64_t uid)>;
  // Sees every message as it takes its place in the session's order (tests build the reference
  // order from it).
  using Observer = std::function<void(int64_t sessionId, const SimPacket& packet)>;

  SimRelayData(Queue& queue, const Clock& clock, Forward forward, RoundTripOf roundTripOf);
  ~SimRelayData() { resendTimer_.cancel(); }
  SimRelayData(const SimRelayData&) = delete;
  SimRelayData& operator=(const SimRelayData&) = delete;

  // A data packet from a member of `session`.
  void onPacket(int64_t from, const SimPacket& packet, const SimCallSession& session);
  // Forgets members that left and sessions that ended.
  void prune(const std::map<int64_t, SimCallSession>& sessions);
  void setObserver(Observer observer) { observer_ = std::move(observer); }

 private:
  struct Peer {
    uint64_t stream = 0;  // the member's session object
    SimDataReceiver fromMember;
    SimDataSender toMember;
  };
  using Key = std::pair<int64_t, int64_t>;  // session, uid

  void sequence(int64_t from, SimPacket packet, const SimCallSession& session);
  void sendTo(int64_t sessionId, int64_t to, SimPacket packet);
  void armResend();
  void resend();

  Queue& queue_;
  const Clock& clock_;
  Forward forward_;
  RoundTripOf roundTripOf_;
  Observer observer_;
  std::map<Key, Peer> peers_;
  TimerHandle resendTimer_;
  bool resendArmed_ = false;
};

}  // namespace tlk::sim
