#include "Audio/TLKExternalAudioDownmix.h"

#include <algorithm>
#include <cstring>

namespace tlk {

namespace {

// The application's buffer need not be aligned for 16-bit reads.
int16_t sampleAt(const uint8_t* bytes) {
  int16_t sample;
  std::memcpy(&sample, bytes, sizeof sample);
  return sample;
}

}  // namespace

size_t downmixToMono(std::span<const uint8_t> interleaved, uint32_t channels, float volume,
                     std::span<int16_t> out) {
  if (channels == 0) return 0;
  const size_t frameBytes = size_t(channels) * 2;
  const size_t frames = std::min(interleaved.size() / frameBytes, out.size());
  const uint8_t* frame = interleaved.data();
  for (size_t i = 0; i < frames; ++i, frame += frameBytes) {
    const int32_t mono = channels == 1 ? sampleAt(frame) : sampleAt(frame) / 2 + sampleAt(frame + 2) / 2;
    // Limited before the conversion so that no volume can overflow it; the truncation is the same.
    const float scaled = std::clamp(float(mono) * volume, -32767.0f, 32767.0f);
    out[i] = int16_t(scaled);
  }
  return frames;
}

}  // namespace tlk
