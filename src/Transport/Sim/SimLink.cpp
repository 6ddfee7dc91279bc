/*
 * Models one direction of a link: transmit runs each packet through an outage check, a bandwidth
 * queue with tail drop, loss, then jittered delay and duplication, and schedules its delivery on
 * the queue. The burst state, the time the queue drains and the latest scheduled arrival carry
 * over between packets, and every draw comes from the shared random source.
 */
#include "Transport/Sim/SimLink.h"

#include <algorithm>
#include <cmath>

namespace tlk::sim {

namespace {
// Standard normal draw (Box-Muller).
double gaussian(RandomSource& random) {
  // Clamped away from zero so the log stays finite.
  const double u1 = std::max(random.uniform(), 1e-12);
  const double u2 = random.uniform();
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2);
}
}  // namespace

SimLink::SimLink(Queue& queue, const Clock& clock, RandomSource& random)
    : queue_(queue), clock_(clock), random_(random) {}

void SimLink::setConditions(LinkConditions conditions) {
  conditions_ = std::move(conditions);
}

bool SimLink::inOutage(int64_t nowMs) const {
  return std::any_of(conditions_.outages.begin(), conditions_.outages.end(),
                     [nowMs](const Outage& o) { return nowMs >= o.startMs && nowMs < o.endMs; });
}

bool SimLink::lose() {
  const GilbertElliott& ge = conditions_.burst;
  bool lost = false;
  if (ge.pGoodToBad > 0) {
    // The state moves first, then the loss draw uses the new state; with pBadToGood 0.3 a bad
    // state persists with chance 0.7 per packet.
    burstBad_ = burstBad_ ? random_.uniform() >= ge.pBadToGood : random_.uniform() < ge.pGoodToBad;
    lost = random_.uniform() < (burstBad_ ? ge.lossInBad : ge.lossInGood);
  }
  if (conditions_.lossRate > 0 && random_.uniform() < conditions_.lossRate) lost = true;
  return lost;
}

int64_t SimLink::delayUs() {
  double ms = conditions_.delayMs;
  if (conditions_.jitterMs > 0) ms += conditions_.jitterMs * gaussian(random_);
  // A negative total clamps to 0; delay 20 ms, jitter 5 ms and a draw of 1.2 give 26000 µs.
  return static_cast<int64_t>(std::max(0.0, ms) * 1000.0);
}

bool SimLink::transmit(size_t bytes, std::function<void()> deliver) {
  ++counters_.sent;
  counters_.bytesSent += bytes;
  const int64_t nowUs = clock_.monotonicUs();
  if (inOutage(nowUs / 1000)) {
    ++counters_.outageDropped;
    return false;
  }

  int64_t departUs = nowUs;
  if (conditions_.bandwidthKbps > 0) {
    // 1000 kbps gives 0.125 bytes per µs, so 4000 µs of backlog stands for 500 queued bytes and a
    // 1200-byte packet adds 9600 µs.
    const double bytesPerUs = conditions_.bandwidthKbps * 1000.0 / 8.0 / 1e6;
    const int64_t backlogUs = std::max<int64_t>(0, busyUntilUs_ - nowUs);
    const double queuedBytes = static_cast<double>(backlogUs) * bytesPerUs;
    if (queuedBytes + static_cast<double>(bytes) > static_cast<double>(conditions_.queueLimitBytes)) {
      ++counters_.queueDropped;
      return false;
    }
    busyUntilUs_ =
        std::max(busyUntilUs_, nowUs) + static_cast<int64_t>(static_cast<double>(bytes) / bytesPerUs);
    departUs = busyUntilUs_;
  }

  // Loss is drawn after the packet took its queue slot, so a lost packet still delays those behind
  // it.
  if (lose()) {
    ++counters_.lost;
    return false;
  }

  int64_t arrivalUs = departUs + delayUs();
  // Without reordering arrivals never go backwards: a packet due at 25 ms behind one due at 30 ms
  // arrives at 30 ms.
  if (!conditions_.reorder) arrivalUs = std::max(arrivalUs, lastArrivalUs_);
  lastArrivalUs_ = std::max(lastArrivalUs_, arrivalUs);

  auto shared = std::make_shared<std::function<void()>>(std::move(deliver));
  auto arrive = [this, shared, bytes] {
    ++counters_.delivered;
    counters_.bytesDelivered += bytes;
    (*shared)();
  };
  queue_.after(static_cast<double>(arrivalUs - nowUs) / 1e6, arrive);
  if (conditions_.duplicateRate > 0 && random_.uniform() < conditions_.duplicateRate) {
    ++counters_.duplicated;
    // A copy trails the original by up to one jitter deviation.
    const int64_t copyUs =
        arrivalUs + static_cast<int64_t>(std::abs(conditions_.jitterMs * gaussian(random_)) * 1000.0);
    lastArrivalUs_ = std::max(lastArrivalUs_, copyUs);
    queue_.after(static_cast<double>(copyUs - nowUs) / 1e6, arrive);
  }
  return true;
}

}  // namespace tlk::sim
