#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace tlk {

// Produces a microphone block: `block` (zeroed) starts at frame `firstFrame` of the source's stream.
using MicrophoneGenerator =
    std::function<void(std::span<int16_t> block, int64_t firstFrame, int32_t sampleRate)>;

// What the virtual microphone hears: silence, a sample buffer played once or looped, or a generator.
// Prepared for a stream rate on the control thread; afterwards filled only from the audio thread.
class MicrophoneSource {
 public:
  static MicrophoneSource silence() { return MicrophoneSource(); }
  static MicrophoneSource samples(std::vector<int16_t> samples, int32_t sampleRate, bool loop);
  static MicrophoneSource generator(MicrophoneGenerator generator);

  // Brings buffered samples to the stream's rate (once per rate; the play position is kept).
  void prepare(int32_t sampleRate);
  // The next block of the stream; past the end of a buffer played once, silence.
  void fill(std::span<int16_t> block);

 private:
  MicrophoneSource() = default;

  std::vector<int16_t> original_;
  int32_t originalRate_ = 0;
  bool loop_ = false;
  std::vector<int16_t> prepared_;
  int32_t preparedRate_ = 0;
  size_t position_ = 0;
  MicrophoneGenerator generator_;
  int64_t generatedFrames_ = 0;
};

}  // namespace tlk
