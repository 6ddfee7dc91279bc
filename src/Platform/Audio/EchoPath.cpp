#include "Platform/Audio/EchoPath.h"

#include <algorithm>
#include <cmath>

namespace tlk {

EchoPath::EchoPath(const EchoPathConfig& config, int32_t sampleRate, int32_t maxBlockFrames)
    : gain_(float(std::pow(10.0, config.gainDb / 20.0))) {
  const auto delay = size_t(int64_t(std::max(config.delayMs, 0)) * sampleRate / 1000);
  // Played samples wait here for `delay` samples; one more block leaves room to play before reading.
  line_.assign(delay + size_t(std::max(maxBlockFrames, 1)), 0);
  writePos_ = delay;
}

void EchoPath::play(std::span<const int16_t> block) {
  for (int16_t s : block) {
    line_[writePos_] = s;
    writePos_ = (writePos_ + 1) % line_.size();
  }
}

void EchoPath::addTo(std::span<int16_t> microphone) {
  for (int16_t& s : microphone) {
    const float mixed = float(s) + gain_ * float(line_[readPos_]);
    s = int16_t(std::lrint(std::clamp(mixed, -32768.0f, 32767.0f)));
    readPos_ = (readPos_ + 1) % line_.size();
  }
}

}  // namespace tlk
