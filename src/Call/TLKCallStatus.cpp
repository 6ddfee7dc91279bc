/*
 * Turns one second's link statistics into a network score. `linkScore` starts at 100 and reduces
 * the score step by step for loss, jitter, RTT, low bandwidth, jitter-buffer loss, a reachability
 * warning and a long upstream outage. `getNetworkQuality` then scales the result by live time and
 * clamps it. It also logs now and then and records the sample in the quality manager.
 */
#include "Call/TLKCallStatus.h"

#include <algorithm>

#include "CallQualityReport/TLKCallQualityMgr.h"
#include "Runtime/Clock.h"
#include "Runtime/Random.h"
#include "Transport/TLKLog.h"

namespace tlk {
namespace {

int64_t scaledBy(int64_t q, double factor) {
  // The cast truncates toward zero, so 59 times 0.8 gives 47.
  return static_cast<int64_t>(q * factor);
}

// The score before the live-time factor. Figures come from the transport session unchecked, so
// products are taken in 64 bits.
int64_t linkScore(const TLKCallStatus& s, int64_t nowMs) {
  int64_t q = 100;
  // Downstream loss counts double, capped at 99, so the score stays at least 1. A loss of 10 gives
  // 80.
  if (s.lossRateDown > 0) q = 100 - std::min<int64_t>(2 * int64_t{s.lossRateDown}, 99);
  // An upstream loss of 10 turns 80 into 72.
  if (s.lossRateUp >= 1) q = q * (100 - std::min<int64_t>(s.lossRateUp, 99)) / 100;
  // Each jitter count costs 5%, capped at 50%. Two counts turn 72 into 64, since 64.8 is
  // truncated.
  if (s.jitterCount >= 1) q = (100 - std::min<int64_t>(5 * int64_t{s.jitterCount}, 50)) * q / 100;
  // Only an RTT above 100 counts, at 1% per 20 ms. An RTT of 300 costs 15%, turning 64 into 54.
  if (s.RTT > 100) q = (100 - std::min<int64_t>(s.RTT / 20, 50)) * q / 100;
  // Downstream bands: 0 or 1000 and above give no penalty. 801 to 999 scales by 0.8, 667 to 800 by
  // bandwidth/1000, and 401 to 666 by 0.66. 1 to 400 scales by min(bandwidth, 50)/600, which is at
  // most 1/12.
  if (s.bandwidthDown >= 1 && s.bandwidthDown <= 999) {
    if (s.bandwidthDown >= 801) {
      q = scaledBy(q, 0.8);
    } else if (s.bandwidthDown >= 667) {
      q = q * s.bandwidthDown / 1000;
    } else if (s.bandwidthDown >= 401) {
      q = scaledBy(q, 0.66);
    } else {
      q = q * std::min(s.bandwidthDown, 50) / 600;
    }
  }
  if (s.bandwidthUp >= 1 && s.bandwidthUp <= 499) {
    // Upstream bands: 241 to 499 scales by 0.8, and 1 to 240 by min(bandwidth, 50)/300.
    q = s.bandwidthUp >= 241 ? scaledBy(q, 0.8) : q * std::min(s.bandwidthUp, 50) / 300;
  }
  // Jitter-buffer loss is charged only while the score is still above 40.
  if (q > 40 && s.jitterBufferLossRate >= 6) {
    q = (100 - std::min<int64_t>(2 * int64_t{s.jitterBufferLossRate}, 50)) * q / 100;
  }
  // A warning can push the score below zero, for example 10 becomes -5. The later clamp turns that
  // into 1.
  if (s.networkReachable == TLKNetworkReachableWarning) q = q / 2 - 10;
  // A negative upstream bandwidth with a known last-available time triggers this step. After a
  // 2.5-second grace period the score loses 1% per 100 ms. At 5000 ms it keeps 75%, and past 12.5
  // seconds it is 0.
  if (s.bandwidthUp < 0 && s.lastBandwidthdUpAvailable != -1) {
    const int64_t sinceAvailableMs = nowMs - s.lastBandwidthdUpAvailable;
    if (sinceAvailableMs > 2500) {
      const double f = static_cast<double>(sinceAvailableMs - 2500) / 100;
      q = f > 100 ? 0 : static_cast<int64_t>((100 - f) * static_cast<double>(q) / 100);
    }
  }
  return q;
}

}  // namespace

int32_t TLKCallStatus::getNetworkQuality(const Clock& clock, RandomSource& random, TLKLogger& logger,
                                         TLKCallQualityMgr& quality) const {
  // With no network the result is 0 before any scoring, and no sample is recorded.
  if (networkReachable == TLKNetworkReachableNone) return 0;
  const int64_t q = linkScore(*this, clock.wallMs());
  // The live factor drops by 0.5 for each unit of `liveAccumulateTime`, with a floor of 20. A
  // value of 40 gives 80.
  const double live = std::max(100 - 0.5 * liveAccumulateTime, 20.0);
  int32_t v = static_cast<int32_t>(static_cast<int64_t>(live * static_cast<double>(q) / 100));
  // This keeps a reachable link at 1 or more, even after a negative score.
  if (v < 2) v = 1;
  // The forced 0 comes after scoring, so this sample is still recorded below.
  if (networkReachable == TLKNetworkReachableNoDataOver3s) v = 0;
  if (random.nextU64() % 10 == 0) {
    TLK_LOG(logger, TLKLogLevelInfo,
            "net quality: %d. loss:%d, %d, jitter:%d, RTT:%d, bandwidth:%d, %d. jitterBufferLoss:%d, net "
            "reachable:%d",
            v, lossRateDown, lossRateUp, jitterCount, RTT, bandwidthDown, bandwidthUp, jitterBufferLossRate,
            networkReachable);
  }
  quality.addNetworkSample({.score = v,
                            .lostDown = lossRateDown,
                            .lostUp = lossRateUp,
                            .jitterCount = jitterCount,
                            .RTT = RTT,
                            .bandWidthUp = bandwidthUp,
                            .bandWidthDown = bandwidthDown,
                            .jitterBufferLostRate = jitterBufferLossRate});
  quality.setNetworkReachable(networkReachable);
  return v;
}

}  // namespace tlk
