/*
 * Runs SpeexDSP noise suppression in place on whole 240-sample chunks of captured audio. At level
 * 0 the audio passes untouched. Otherwise the level's suppression is set on the capture thread
 * before the chunks are run, and only when it has changed.
 */
#include "Audio/TLKAudioFilterSpeexNoise.h"

#include "Transport/TLKLog.h"

#include <speex/speex_preprocess.h>

namespace tlk {

TLKAudioFilterSpeexNoise::TLKAudioFilterSpeexNoise(TLKLogger& logger)
    : logger_(logger), st_(speex_preprocess_state_init(kChunkSamples, 48000)), denoiseLevel_(2) {
  int on = 1;
  speex_preprocess_ctl(st_, SPEEX_PREPROCESS_SET_DENOISE, &on);
}

TLKAudioFilterSpeexNoise::~TLKAudioFilterSpeexNoise() {
  speex_preprocess_state_destroy(st_);
}

void TLKAudioFilterSpeexNoise::setDenoiseLevel(int32_t level) {
  if (level >= 0 && level <= 3) denoiseLevel_ = level;
}

void TLKAudioFilterSpeexNoise::filterAudio(int16_t* samples, int32_t size, bool) {
  const int32_t level = denoiseLevel_;
  if (level == 0) return;
  // Each chunk is 480 bytes (240 samples of 2 bytes).
  const int32_t chunks = filterChunkCount(size, kChunkSamples * 2, logger_, TLKLogLevelInfo,
                                          "filter speexNoise 不能处理的size：%d");
  if (level != appliedLevel_) {
    // Level 1 gives -10 dB and level 3 gives -30 dB.
    int suppressDb = -10 * level;
    speex_preprocess_ctl(st_, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &suppressDb);
    appliedLevel_ = level;
  }
  for (int32_t i = 0; i < chunks; ++i) speex_preprocess_run(st_, samples + i * kChunkSamples);
}

}  // namespace tlk
