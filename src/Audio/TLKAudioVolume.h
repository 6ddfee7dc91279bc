#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace tlk {

// Volume index of an audio packet: the sender quantises the mean absolute sample value against the
// thresholds, the receiver maps the index back to a level.
inline constexpr std::array<int32_t, 15> kTLKAudioVolumeThresholds{10,  20,  40,  70,  110, 160,  220, 290,
                                                                   370, 460, 560, 680, 820, 1000, 1200};
inline constexpr std::array<int32_t, 16> kTLKAudioVolumeLevels{0,   10,  20,  40,  70,  110, 160,  220,
                                                               290, 370, 460, 560, 680, 820, 1000, 1200};

// Mean absolute value of every 20th sample: the level both sides measure a block by. A block too short
// for one sample counts as silence.
int32_t TLKAudioMeanLevel(std::span<const int16_t> samples);
// Position of the first threshold greater than `meanAbs`, or 15 when none is.
int32_t TLKAudioVolumeIndexOf(int32_t meanAbs);
// The level of index 0..15; nothing for any other index.
std::optional<int32_t> TLKAudioVolumeLevelOf(int32_t index);

}  // namespace tlk
