#pragma once

#include <cstdint>
#include <optional>

#include "Transport/TLKTransportSession.h"

namespace tlk {

// Silence before a session warns that nothing arrives, and before it says so for over 3 s.
constexpr int64_t kNoReceiveWarningUs = 1'500'000;
constexpr int64_t kNoReceiveOver3sUs = 3'000'000;

// Loss from the gaps of a per-hop sequence number, over one measuring period.
class LossCounter {
 public:
  void onPacket(uint32_t seq);
  // Percent lost since the last call; 0 when nothing was expected.
  int32_t takePercent();

 private:
  bool seen_ = false;
  uint32_t highest_ = 0;
  uint32_t highestAtTake_ = 0;
  uint64_t received_ = 0;
};

// Interarrival jitter (RFC 3550, section 6.4.1) from send and arrival times.
class JitterEstimator {
 public:
  void onPacket(int64_t sentUs, int64_t arrivalUs);
  int32_t jitterMs() const { return static_cast<int32_t>(jitterUs_ / 1000.0); }

 private:
  bool seen_ = false;
  int64_t lastTransitUs_ = 0;
  double jitterUs_ = 0;
};

// Send-rate estimate from loss and queueing delay: multiplicative decrease on loss or a growing
// round trip, slow additive-multiplicative increase otherwise, within [min, upper limit].
class BandwidthEstimator {
 public:
  static constexpr int32_t kStartKbps = 1500;
  static constexpr int32_t kMinKbps = 50;
  static constexpr int32_t kMaxKbps = 20000;

  int32_t update(int32_t lossPercent, int32_t rttMs);
  void setUpperLimitKbps(uint32_t limit) { upperLimit_ = limit; }
  uint32_t upperLimitKbps() const { return upperLimit_; }
  int32_t kbps() const { return static_cast<int32_t>(kbps_); }

 private:
  double kbps_ = kStartKbps;
  int32_t minRttMs_ = 0;
  uint32_t upperLimit_ = 0;
};

// The nothing-received warnings for a session that heard nothing for `silentUs`.
void markSilence(TLKTransportStatistics& s, int64_t silentUs);

// The rates media should aim at for the estimated uplink (`bandwidthUp`).
void suggestMediaRates(TLKTransportStatistics& s);

// What each second derives from the figures measured in it (losses, `RTT`): the smoothed round
// trip, the bandwidth estimates (queueing judged on `estimateRttMs`), repair rates, how far the
// `sentKbps` exceeded the estimate, and the rates media should aim at.
void deriveSecondFigures(TLKTransportStatistics& s, int32_t estimateRttMs, BandwidthEstimator& up,
                         BandwidthEstimator& down, double sentKbps);

// Whether received video should pause for a starved downlink, with hysteresis: true to stop, false to
// resume, none while nothing changes.
class LowBandwidthVideoGate {
 public:
  static constexpr int32_t kStopKbps = 100, kResumeKbps = 250;
  std::optional<bool> update(int32_t bandwidthDownKbps);

 private:
  bool stopped_ = false;
};

}  // namespace tlk
