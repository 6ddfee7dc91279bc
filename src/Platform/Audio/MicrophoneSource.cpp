/*
 * Serves blocks from three kinds of source: a generator is called with its running frame count,
 * while buffered samples are resampled once per rate by prepare and copied out by fill from a play
 * position that wraps when looped. Silence has neither, so fill leaves its block as given.
 */
#include "Platform/Audio/MicrophoneSource.h"

#include <algorithm>

#include "Platform/Audio/Resample.h"

namespace tlk {

MicrophoneSource MicrophoneSource::samples(std::vector<int16_t> samples, int32_t sampleRate, bool loop) {
  MicrophoneSource source;
  source.original_ = std::move(samples);
  source.originalRate_ = sampleRate;
  source.loop_ = loop;
  return source;
}

MicrophoneSource MicrophoneSource::generator(MicrophoneGenerator generator) {
  MicrophoneSource source;
  source.generator_ = std::move(generator);
  return source;
}

void MicrophoneSource::prepare(int32_t sampleRate) {
  if (sampleRate == preparedRate_) return;
  if (!original_.empty()) {
    // Keep the place in the recording across a rate change.
    const size_t position = preparedRate_ > 0 ? size_t(int64_t(position_) * sampleRate / preparedRate_) : 0;
    prepared_ = resampleMono(original_, originalRate_, sampleRate);
    position_ = std::min(position, prepared_.size());
  }
  preparedRate_ = sampleRate;
}

void MicrophoneSource::fill(std::span<int16_t> block) {
  if (generator_) {
    generator_(block, generatedFrames_, preparedRate_);
    generatedFrames_ += int64_t(block.size());
    return;
  }
  size_t done = 0;
  while (done < block.size() && !prepared_.empty()) {
    if (position_ == prepared_.size()) {
      // Played once and finished: the rest of the block is left as given.
      if (!loop_) break;
      position_ = 0;
    }
    const size_t n = std::min(block.size() - done, prepared_.size() - position_);
    std::copy_n(prepared_.begin() + std::ptrdiff_t(position_), n, block.begin() + std::ptrdiff_t(done));
    position_ += n;
    done += n;
  }
}

}  // namespace tlk
