/*
 * Turns the transport's rate figures into main and thumbnail send targets, and maps a target to a
 * frame rate, with a lower cap when loss repair runs high. These are pure functions with no state.
 */
#include "Video/TLKVideoSendRates.h"

#include <algorithm>

#include "Transport/TLKTransportSession.h"

namespace tlk {

TLKVideoSendTargets TLKVideoSendTargetsFor(const TLKTransportStatistics& s, uint32_t videoMaxBitrate) {
  TLKVideoSendTargets t;
  if (!s.networkReachable) return t;
  const double r = std::clamp(s.uiMaxViewScreenRatio, 0.0, 1.0);
  double k = videoMaxBitrate;
  // Caps of 1500 or more are scaled by r + (1 - r²)/2. For example, a cap of 2000 at r = 0.5 gives
  // 2000 × 0.875 = 1750. A full-screen view (r = 1) keeps the cap, and r = 0 halves it.
  if (k >= 1500) k = double(int64_t(k * (r + (1 - r * r) * 0.5)));
  auto shown = [&](int32_t suggested) {
    double v = std::min(k, double(suggested));
    // A sender shown small needs little: the part above 80 kbit/s shrinks with the shown size.
    if (r < 0.2 && v > 80) v = double(int64_t(r * 4 * (v - 80) + 80));
    return v;
  };
  double main = shown(s.suggestedBitrate);
  double thumb = shown(s.suggestedThumbBitrate);
  const double p = s.maxPermitBitrateExceeded;
  if (p > 3) return t;
  if (p > 1) {
    main /= p;
    thumb /= p;
  }
  t.send = true;
  t.mainKbps = int32_t(main);
  t.thumbKbps = int32_t(thumb);
  return t;
}

TLKVideoFrameRateChoice TLKVideoFrameRateFor(int32_t s, uint16_t mode) {
  // A missing or non-positive target still encodes at 240 kbit/s and 15 fps. Targets up to 40 are
  // raised to 24 or 40.
  if (s <= 0) return {240, 15};
  if (s <= 10) return {24, 3};
  if (s <= 20) return {24, 5};
  if (s <= 40) return {40, 7};
  if (s <= 100) return {s, 10};
  if (s <= 160) return {s, mode == 2 ? 15 : 10};
  if (s <= 240) return {s, 15};
  return {s, 30};
}

int32_t TLKVideoFrameRateForRepair(int32_t framerate, int32_t repairRateJump) {
  if (repairRateJump > 40) return std::min(framerate, 10);
  if (repairRateJump > 20) return std::min(framerate, 15);
  return framerate;
}

}  // namespace tlk
