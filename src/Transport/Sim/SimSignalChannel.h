#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Runtime/Queue.h"
#include "Transport/Sim/SimPacket.h"

namespace tlk {
class Clock;
}

namespace tlk::sim {

// One direction-pair of signalling over a lossy hop, as a real signalling service gives it: every
// signal is acknowledged, resent with a timeout taken from the measured round trip (doubling at each
// try, bounded in tries and time) and handed on once and in the order it was sent (a later signal
// waits for an earlier one still on its way, unless the sender gave that one up), duplicates being
// recognised by the signal's "id" in a bounded window. A signal that cannot be delivered is reported,
// never silently dropped.
class SimSignalChannel {
 public:
  struct Limits {
    int64_t initialTimeoutMs = 1000;
    int64_t minTimeoutMs = 200;
    int64_t maxTimeoutMs = 3000;
    int maxAttempts = 10;
    int64_t giveUpAfterMs = 40'000;
    size_t rememberedIds = 2048;
  };
  struct Counters {
    uint64_t sent = 0, resent = 0, failed = 0, duplicates = 0, acknowledged = 0;
  };
  using Transmit = std::function<void(SimPacket)>;
  using Failed = std::function<void(const TLKSignalPacket&)>;

  SimSignalChannel(Queue& queue, const Clock& clock, Transmit transmit, Failed failed, Limits limits);
  SimSignalChannel(Queue& queue, const Clock& clock, Transmit transmit, Failed failed)
      : SimSignalChannel(queue, clock, std::move(transmit), std::move(failed), Limits{}) {}
  ~SimSignalChannel();
  SimSignalChannel(const SimSignalChannel&) = delete;
  SimSignalChannel& operator=(const SimSignalChannel&) = delete;

  // Sends a signal packet (type Signal) reliably.
  void send(SimPacket packet);
  // For a received signal: acknowledges it and answers the signals now to be handled, in order (none
  // for a repeat, or while an earlier one is still missing).
  std::vector<SimPacket> receive(const SimPacket& packet);
  // For a received acknowledgement.
  void acknowledged(uint64_t channelSeq);

  int64_t timeoutMs() const;
  Counters counters() const;
  size_t pending() const;

 private:
  struct Pending {
    SimPacket packet;
    int attempts = 0;
    int64_t firstSentMs = 0, lastSentMs = 0;
    int64_t timeoutMs = 0;
    TimerHandle timer;
  };
  void transmit(uint64_t seq);
  void timedOut(uint64_t seq);
  void measured(int64_t rttMs);
  bool remember(const std::string& id);
  static const std::string* idOf(const SimPacket& packet);
  void release(SimPacket packet, std::vector<SimPacket>& out);

  Queue& queue_;
  const Clock& clock_;
  Transmit transmit_;
  Failed failed_;
  const Limits limits_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  mutable std::mutex mutex_;
  uint64_t nextSeq_ = 1;
  std::map<uint64_t, Pending> pending_;
  // Round-trip estimate (smoothed mean and deviation, in ms); none until the first measurement.
  double srttMs_ = 0, rttVarMs_ = 0;
  bool measuredOnce_ = false;
  // Receiving side: the next number to hand on, and later ones that came early.
  uint64_t expected_ = 1;
  std::map<uint64_t, SimPacket> early_;
  std::set<std::string> seenIds_;
  std::deque<std::string> seenOrder_;
  Counters counters_;
};

}  // namespace tlk::sim
