#include "Audio/TLKAudioVolume.h"

#include <algorithm>

namespace tlk {

int32_t TLKAudioVolumeIndexOf(int32_t meanAbs) {
  const auto it =
      std::upper_bound(kTLKAudioVolumeThresholds.begin(), kTLKAudioVolumeThresholds.end(), meanAbs);
  return int32_t(it - kTLKAudioVolumeThresholds.begin());
}

std::optional<int32_t> TLKAudioVolumeLevelOf(int32_t index) {
  if (index < 0 || index >= int32_t(kTLKAudioVolumeLevels.size())) return std::nullopt;
  return kTLKAudioVolumeLevels[size_t(index)];
}

}  // namespace tlk
