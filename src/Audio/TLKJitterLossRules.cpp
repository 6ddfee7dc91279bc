/*
 * Moves a session's repeat factor one step per call, up above 10 loss and down at 3 or less, and
 * averages loss plus repeat penalty over mixed sessions.
 */
#include "Audio/TLKJitterLossRules.h"

namespace tlk {

int32_t updateAudioRepeatFactor(int32_t& factor, bool isMixing, int32_t lossRate) {
  if (!isMixing) {
    factor = 0;
    return 0;
  }
  if (lossRate > 10 && factor <= 4) {
    ++factor;
  } else if (lossRate <= 3 && factor > 0) {
    --factor;
  }
  return factor;
}

int32_t averageJitterLossRate(std::span<const TLKMixedSessionLoss> mixedSessions) {
  if (mixedSessions.empty()) return 0;
  int64_t sum = 0;
  for (const auto& s : mixedSessions) sum += s.lossRate + 5 * s.repeatFactor;
  // Example: sessions (8, 2) and (0, 0) give (18 + 0) / 2 = 9.
  return int32_t(sum / int64_t(mixedSessions.size()));
}

}  // namespace tlk
