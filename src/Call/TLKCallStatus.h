#pragma once

#include <cstdint>

namespace tlk {

class Clock;
class RandomSource;
class TLKCallQualityMgr;
class TLKLogger;

// Values of `networkReachable` besides the transport session's own.
enum : int32_t {
  TLKNetworkReachableNone = 0,          // no network
  TLKNetworkReachableWarning = -1,      // a short gap in received data
  TLKNetworkReachableNoDataOver3s = -2  // nothing received for over 3 seconds
};

// One second's link statistics of the call, with its network-quality score.
struct TLKCallStatus {
  // 0 without network (or nothing received for 3 seconds), otherwise 1 to 100. Logs the figures with
  // probability 1/10 and adds them to the real-time report's network part.
  int32_t getNetworkQuality(const Clock& clock, RandomSource& random, TLKLogger& logger,
                            TLKCallQualityMgr& quality) const;

  int32_t trafficIn = 0, trafficOut = 0;
  int32_t bandwidthDown = 0, bandwidthUp = 0;
  int32_t RTT = 0, meRTT = 0, downRTT = 0;
  int32_t repairRate = 0;
  int32_t jitterCount = 0;
  int32_t lossRateDown = 0, lossRateUp = 0;
  int32_t networkReachable = 0;
  int32_t liveAccumulateTime = 0;
  int32_t audioQuality = 0;
  int32_t jitterBufferLossRate = 0;
  int32_t voiceRatio = 0;
  bool denoiseOn = true;
  // Wall milliseconds since 1970 when upstream bandwidth was last available; -1 for none. Held in 64
  // bits because such a time does not fit 32.
  int64_t lastBandwidthdUpAvailable = -1;
};

}  // namespace tlk
