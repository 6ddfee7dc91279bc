#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tlk {

struct EchoPathConfig {
  int32_t delayMs = 0;  // from the loudspeaker back into the microphone
  double gainDb = -20;  // level of the echo against what was played
};

// The acoustic path from loudspeaker to microphone: what is played comes back into the microphone
// `delay` samples later at `gain`. Each cycle plays a block and then adds the echo to a block of the
// same length.
class EchoPath {
 public:
  EchoPath(const EchoPathConfig& config, int32_t sampleRate, int32_t maxBlockFrames);

  void play(std::span<const int16_t> block);
  void addTo(std::span<int16_t> microphone);

 private:
  float gain_;
  std::vector<int16_t> line_;
  size_t readPos_ = 0;
  size_t writePos_;
};

}  // namespace tlk
