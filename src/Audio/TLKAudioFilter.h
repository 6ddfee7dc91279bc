#pragma once

#include <cstdint>
#include <optional>

namespace tlk {

// One stage of the capture filter chain: works in place on a frame of 16-bit mono samples.
class TLKAudioFilter {
 public:
  virtual ~TLKAudioFilter() = default;
  virtual void filterAudio(int16_t* samples, int32_t size) = 0;
  // A recorder sees the final frame, after muting, instead of taking its place in the chain.
  virtual bool isRecorder() const { return false; }
  // Voice probability 0..1 of the last filtered frame, from a noise suppressor that estimates it.
  virtual std::optional<float> getVadRatio() const { return std::nullopt; }
};

}  // namespace tlk
