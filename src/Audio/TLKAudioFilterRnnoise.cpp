/*
 * Wraps an RNNoise state as a capture filter. The constructor builds and initializes the state and
 * drops it if either step fails, which leaves audio unfiltered. filterAudio copies each whole
 * chunk to floats, runs it through the network in place, and writes it back. It also keeps the
 * chunk's voice probability for getVadRatio. The denoise level sets the state's maximum
 * attenuation, and level 0 turns filtering off.
 */
#include "Audio/TLKAudioFilterRnnoise.h"

#include <cmath>

#include "Transport/TLKLog.h"

namespace tlk {

TLKAudioFilterRnnoise::TLKAudioFilterRnnoise(TLKLogger& logger) : logger_(logger), st_(rnnoise::create()) {
  if (!st_ || rnnoise::init(st_.get()) != 0) {
    TLK_LOG(logger_, TLKLogLevelError, "filter rnnoise: no RNNoise state, audio passes unfiltered");
    st_.reset();
  }
  // Level 3 sets a maximum attenuation of 10^-3.
  setDenoiseLevel(3);
}

void TLKAudioFilterRnnoise::setDenoiseLevel(int32_t level) {
  if (level < 0 || level > 3) return;
  denoiseLevel_.store(level, std::memory_order_relaxed);
  // Attenuation is 10^-level: level 1 gives 0.1, level 2 gives 0.01, level 3 gives 0.001. With no
  // state, only the stored level changes.
  if (st_) rnnoise::set_param(st_.get(), rnnoise::kParamMaxAttenuation, float(std::pow(10.0, -level)));
}

void TLKAudioFilterRnnoise::filterAudio(int16_t* samples, int32_t size, bool /*isMusic*/) {
  if (denoiseLevel() == 0 || !st_) {
    // While filtering is off, report voice so that the send gate stays open.
    vadRatio_ = 1.0f;
    return;
  }
  // Only whole chunks are processed. The count comes from the byte size divided by
  // kFilterChunkBytes.
  const int32_t chunks = filterChunkCount(size, kFilterChunkBytes, logger_, TLKLogLevelInfo,
                                          "filter rnnoise 不能处理的size：%d");
  static_assert(kFilterChunkSamples == rnnoise::kFrameSize);
  float frame[kFilterChunkSamples];
  for (int32_t c = 0; c < chunks; ++c) {
    int16_t* chunk = samples + c * kFilterChunkSamples;
    for (int32_t i = 0; i < kFilterChunkSamples; ++i) frame[i] = chunk[i];
    const float vad = rnnoise::process_frame(st_.get(), frame, frame);
    if (vad < 0.0f) continue;  // the state failed: the chunk stays as captured
    // Only chunks the state processed update the ratio, so it keeps the last successful chunk's
    // value.
    vadRatio_ = vad;
    for (int32_t i = 0; i < kFilterChunkSamples; ++i) chunk[i] = clampToSample(frame[i]);
  }
}

}  // namespace tlk
