/*
 * Cancels echo and then suppresses noise in captured audio, one whole 10 ms chunk at a time. The
 * playback thread feeds far-end audio into the reference ring through putReferenceAudio. The
 * capture thread's filterAudio takes one matching chunk per near-end chunk and passes both through
 * SpeexDSP echo cancellation. It then runs the result through the preprocessor, which is linked to
 * the echo state. A new denoise level is only stored by setDenoiseLevel and reaches the
 * preprocessor on the capture thread, before the next chunks are run.
 */
#include "Audio/TLKAudioFilterSpeexAEC.h"

#include "Transport/TLKLog.h"

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <cstring>

namespace tlk {

namespace {
// The echo tail: 1920 samples at 48000 Hz is 40 ms.
constexpr int32_t kEchoTailSamples = 1920;
}

TLKAudioFilterSpeexAEC::TLKAudioFilterSpeexAEC(TLKLogger& logger)
    : logger_(logger),
      echoState_(speex_echo_state_init(kFilterChunkSamples, kEchoTailSamples)),
      st_(speex_preprocess_state_init(kFilterChunkSamples, 48000)),
      reference_(logger),
      denoiseLevel_(5) {
  int rate = 48000;
  speex_echo_ctl(echoState_, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
  int on = 1;
  speex_preprocess_ctl(st_, SPEEX_PREPROCESS_SET_DENOISE, &on);
  // Linking the echo state lets the preprocessor also suppress the residual echo that the
  // canceller estimates.
  speex_preprocess_ctl(st_, SPEEX_PREPROCESS_SET_ECHO_STATE, echoState_);
}

TLKAudioFilterSpeexAEC::~TLKAudioFilterSpeexAEC() {
  speex_preprocess_state_destroy(st_);
  speex_echo_state_destroy(echoState_);
}

void TLKAudioFilterSpeexAEC::setDenoiseLevel(int32_t level) {
  if (level >= 0 && level <= 5) denoiseLevel_ = level;
}

void TLKAudioFilterSpeexAEC::filterAudio(int16_t* samples, int32_t size, bool) {
  const int32_t chunks = filterChunkCount(size, kFilterChunkBytes, logger_, TLKLogLevelWarning,
                                          "filter speexAEC 不能处理的size：%d");
  if (chunks == 0) return;
  const int32_t level = denoiseLevel_;
  // appliedLevel_ starts at -1, so the first call always sets the suppression. After that, only a
  // change does; level 5 gives -50 dB.
  if (level != appliedLevel_) {
    int suppressDb = -10 * level;
    speex_preprocess_ctl(st_, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &suppressDb);
    appliedLevel_ = level;
  }
  for (int32_t i = 0; i < chunks; ++i) {
    int16_t* chunk = samples + i * kFilterChunkSamples;
    int16_t nearEnd[kFilterChunkSamples];
    int16_t farEnd[kFilterChunkSamples];
    // The canceller writes its output into `chunk`, so the captured input must be copied out
    // first.
    std::memcpy(nearEnd, chunk, kFilterChunkBytes);
    // When the ring runs dry this chunk's far end is silence, and the canceller then has nothing
    // to remove.
    reference_.take(farEnd, kFilterChunkBytes, "refernce ring buffer out of data");
    speex_echo_cancellation(echoState_, nearEnd, farEnd, chunk);
    speex_preprocess_run(st_, chunk);
  }
}

}  // namespace tlk
