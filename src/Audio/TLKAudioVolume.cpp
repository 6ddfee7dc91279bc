/*
 * Turns a block of 16-bit samples into a volume index and back: the mean level is searched among
 * the thresholds, and an index picks a level.
 */
#include "Audio/TLKAudioVolume.h"

#include <algorithm>
#include <cstdlib>

namespace tlk {

int32_t TLKAudioMeanLevel(std::span<const int16_t> samples) {
  constexpr size_t kStride = 20;
  const int32_t sampled = int32_t(samples.size() / kStride);
  if (sampled == 0) return 0;
  int32_t sum = 0;
  for (size_t i = 0; i < samples.size(); i += kStride) sum += std::abs(int32_t(samples[i]));
  return sum / sampled;
}

int32_t TLKAudioVolumeIndexOf(int32_t meanAbs) {
  const auto it =
      std::upper_bound(kTLKAudioVolumeThresholds.begin(), kTLKAudioVolumeThresholds.end(), meanAbs);
  // Example: 75 passes 10 through 70, so the index is 4, whose level is 70.
  return int32_t(it - kTLKAudioVolumeThresholds.begin());
}

std::optional<int32_t> TLKAudioVolumeLevelOf(int32_t index) {
  if (index < 0 || index >= int32_t(kTLKAudioVolumeLevels.size())) return std::nullopt;
  return kTLKAudioVolumeLevels[size_t(index)];
}

}  // namespace tlk
