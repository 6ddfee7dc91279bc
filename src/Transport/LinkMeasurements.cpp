/*
 * Turns per-packet observations into the per-second figures a session reports: loss from sequence
 * gaps, RFC 3550 jitter, up and down bandwidth estimates, silence flags and media target rates. It
 * also provides a hysteresis gate for received video. Each estimator keeps its state between
 * calls, and deriveSecondFigures expects the second's losses and RTT to be filled in first.
 */
#include "Transport/LinkMeasurements.h"

#include <algorithm>
#include <cmath>

namespace tlk {

void LossCounter::onPacket(uint32_t seq) {
  if (!seen_) {
    seen_ = true;
    highest_ = seq;
    // Setting seq - 1 makes the first packet count as expected. Later, the int32 cast below
    // compares in wrapping order, so seq 2 after 0xFFFFFFFF advances highest_ by 3.
    highestAtTake_ = seq - 1;
  } else if (static_cast<int32_t>(seq - highest_) > 0) {
    highest_ = seq;
  }
  ++received_;
}

int32_t LossCounter::takePercent() {
  // With 99 at the last take and highest 109, 10 were expected; 8 received gives 20%.
  const uint32_t expected = highest_ - highestAtTake_;
  const uint64_t received = std::min<uint64_t>(received_, expected);  // duplicates do not hide losses
  highestAtTake_ = highest_;
  received_ = 0;
  return expected == 0 ? 0 : static_cast<int32_t>(100 * (expected - received) / expected);
}

void JitterEstimator::onPacket(int64_t sentUs, int64_t arrivalUs) {
  const int64_t transit = arrivalUs - sentUs;
  if (seen_) jitterUs_ += (std::abs(static_cast<double>(transit - lastTransitUs_)) - jitterUs_) / 16.0;
  seen_ = true;
  lastTransitUs_ = transit;
}

int32_t BandwidthEstimator::update(int32_t lossPercent, int32_t rttMs) {
  if (rttMs > 0 && (minRttMs_ == 0 || rttMs < minRttMs_)) minRttMs_ = rttMs;
  if (lossPercent > 10) {
    // 20% loss scales the rate by 0.9, and 60% or more by 0.7. With no loss, 1500 grows to 1630;
    // loss of 3 to 10% holds the rate.
    kbps_ *= 1.0 - 0.5 * std::min(lossPercent, 60) / 100.0;
  } else if (minRttMs_ > 0 && rttMs > minRttMs_ + 150) {
    kbps_ *= 0.85;  // a queue is building somewhere on the path
  } else if (lossPercent <= 2) {
    kbps_ = kbps_ * 1.08 + 10;
  }
  double cap = kMaxKbps;
  if (upperLimit_ > 0) cap = std::min<double>(cap, upperLimit_);
  kbps_ = std::clamp(kbps_, static_cast<double>(kMinKbps), std::max<double>(cap, kMinKbps));
  return kbps();
}

void markSilence(TLKTransportStatistics& s, int64_t silentUs) {
  s.noReceivedWarning = silentUs > kNoReceiveWarningUs;
  s.noReceivedOver3s = silentUs > kNoReceiveOver3sUs;
}

void suggestMediaRates(TLKTransportStatistics& s) {
  // A bandwidthUp of 1200 gives audio 100, video 920 and thumbnail 184.
  s.suggestedAudioBitrate = std::clamp(s.bandwidthUp / 12, 16, 200);
  s.suggestedBitrate = std::max(100, s.bandwidthUp * 85 / 100 - s.suggestedAudioBitrate);
  s.suggestedThumbBitrate = std::min(200, std::max(50, s.suggestedBitrate / 5));
}

void deriveSecondFigures(TLKTransportStatistics& s, int32_t estimateRttMs, BandwidthEstimator& up,
                         BandwidthEstimator& down, double sentKbps) {
  s.avgRTT = s.avgRTT == 0 ? s.RTT : (s.avgRTT * 7 + s.RTT) / 8;
  s.bandwidthUp = up.update(s.lossRateUp, estimateRttMs);
  s.bandwidthDown = down.update(s.lossRateDown, estimateRttMs);
  s.repairRate = std::min(60, 2 * std::max(s.lossRateUp, s.lossRateDown));
  s.repairRateJump = std::min(60, 2 * s.lossRateUp);
  // Sending 1800 against 1500 gives 1.2. The update has already clamped bandwidthUp to at least
  // 50, so the divisor is never 0.
  s.maxPermitBitrateExceeded = sentKbps > s.bandwidthUp ? sentKbps / s.bandwidthUp : 0.0;
  suggestMediaRates(s);
}

std::optional<bool> LowBandwidthVideoGate::update(int32_t bandwidthDownKbps) {
  if (!stopped_ && bandwidthDownKbps < kStopKbps) return stopped_ = true;
  if (stopped_ && bandwidthDownKbps > kResumeKbps) return stopped_ = false;
  return std::nullopt;
}

}  // namespace tlk
