#pragma once

#include <cstdint>
#include <span>

namespace tlk {

// The engine's answer to the transport's repeat-factor request for one receive session whose
// factor is `factor` (0..5): updates and returns it. A session that is not mixed answers 0; lossRate
// is the session's jitter-buffer loss rate (0 for robot members).
int32_t updateAudioRepeatFactor(int32_t& factor, bool isMixing, int32_t lossRate);

struct TLKMixedSessionLoss {
  int32_t lossRate;
  int32_t repeatFactor;
};
// Mean of (loss rate + 5 x repeat factor) over the mixed sessions, 0 when there are none.
int32_t averageJitterLossRate(std::span<const TLKMixedSessionLoss> mixedSessions);

}  // namespace tlk
