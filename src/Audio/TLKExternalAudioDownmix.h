#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tlk {

// Interleaved signed 16-bit PCM of `channels` channels (native byte order, any alignment) to one mono
// sample per whole frame: stereo and wider frames take (first / 2) + (second / 2), each halved toward
// zero, and ignore further channels. Each sample is scaled by `volume`, truncated toward zero and
// limited to ±32767. Writes min(whole frames, out.size()) samples and returns that count.
size_t downmixToMono(std::span<const uint8_t> interleaved, uint32_t channels, float volume,
                     std::span<int16_t> out);

}  // namespace tlk
