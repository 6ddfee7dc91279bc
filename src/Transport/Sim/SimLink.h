#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Runtime/Random.h"
#include "Runtime/Runtime.h"

namespace tlk::sim {

// Two-state burst-loss model: the link flips between a good and a bad state once per packet.
struct GilbertElliott {
  double pGoodToBad = 0;  // 0 disables the model
  double pBadToGood = 1;
  double lossInGood = 0;
  double lossInBad = 1;
};

struct Outage {
  int64_t startMs;  // runtime monotonic time
  int64_t endMs;
};

// Impairments of one direction of a link.
struct LinkConditions {
  double delayMs = 20;
  double jitterMs = 0;   // standard deviation of the per-packet delay
  bool reorder = false;  // with jitter, a later packet may overtake an earlier one
  double lossRate = 0;   // independent random loss, 0..1
  GilbertElliott burst;
  double duplicateRate = 0;
  double bandwidthKbps = 0;  // 0: unlimited
  size_t queueLimitBytes = 64 * 1024;
  std::vector<Outage> outages;
};

struct LinkCounters {
  uint64_t sent = 0;
  uint64_t bytesSent = 0;
  uint64_t delivered = 0;
  uint64_t lost = 0;          // random and burst loss
  uint64_t queueDropped = 0;  // tail drop at the bandwidth cap
  uint64_t outageDropped = 0;
  uint64_t duplicated = 0;
  uint64_t bytesDelivered = 0;
};

// One direction of a link as a pipeline: outage, bandwidth queue with tail drop, loss, delay with
// jitter, duplication. Deliveries are scheduled on the given queue; all draws come from the given
// random source, so a seed fixes the trace.
class SimLink {
 public:
  SimLink(Queue& queue, const Clock& clock, RandomSource& random);

  void setConditions(LinkConditions conditions);
  LinkConditions conditions() const { return conditions_; }
  const LinkCounters& counters() const { return counters_; }

  // Returns false when the packet was dropped at once; `deliver` runs once per copy that arrives.
  bool transmit(size_t bytes, std::function<void()> deliver);

 private:
  bool inOutage(int64_t nowMs) const;
  bool lose();
  int64_t delayUs();

  Queue& queue_;
  const Clock& clock_;
  RandomSource& random_;
  LinkConditions conditions_;
  LinkCounters counters_;
  bool burstBad_ = false;
  int64_t busyUntilUs_ = 0;
  int64_t lastArrivalUs_ = 0;
};

}  // namespace tlk::sim
