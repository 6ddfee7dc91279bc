#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

namespace tlk {

class TLKLogger;

// One stage of the capture filter chain: works in place on a frame of 16-bit mono samples at 48000 Hz.
// `size` is in bytes.
class TLKAudioFilter {
 public:
  virtual ~TLKAudioFilter() = default;
  virtual uint16_t filterType() const = 0;
  virtual void filterAudio(int16_t* samples, int32_t size) { filterAudio(samples, size, false); }
  // No filter treats music differently; the flag is a hint for ones that may.
  virtual void filterAudio(int16_t* samples, int32_t size, bool isMusic) = 0;
  // A recorder sees the final frame, after muting, instead of taking its place in the chain.
  virtual bool isRecorder() const { return false; }
  // Voice probability 0..1 of the last filtered frame, from a noise suppressor that estimates it.
  virtual std::optional<float> getVadRatio() const { return std::nullopt; }
};

// Samples in a 10 ms chunk at 48000 Hz, the unit of the echo cancellers, RNNoise and the recorder.
inline constexpr int32_t kFilterChunkSamples = 480;
inline constexpr int32_t kFilterChunkBytes = kFilterChunkSamples * 2;
// Capacity of the far-end rings of the echo cancellers and the recorder (about 341 ms at 48000 Hz).
inline constexpr int32_t kFilterReferenceRingBytes = 32768;

// The number of whole chunks of `chunkBytes` in a block of `size` bytes, or 0 when the filter must leave
// the block alone: silently when it is shorter than a chunk, with `text` (formatted with the size) at
// `level` when it is not a whole number of chunks.
int32_t filterChunkCount(int32_t size, int32_t chunkBytes, TLKLogger& logger, int32_t level,
                         const char* text);

// Float samples in the 16-bit range back to 16 bits: limited first so that an overshoot does not wrap
// into a click, then truncated toward zero.
inline int16_t clampToSample(float value) {
  if (std::isnan(value)) return 0;
  return int16_t(std::clamp(value, -32768.0f, 32767.0f));
}

}  // namespace tlk
