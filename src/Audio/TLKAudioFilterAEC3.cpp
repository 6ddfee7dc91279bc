/*
 * Wraps a WebRTC echo canceller state created for 48000 Hz mono and freed through StateDeleter.
 * Playback blocks go into the reference ring, and each 10 ms capture chunk takes the next 10 ms
 * from it. A ring that runs short gives silence.
 */
#include "Audio/TLKAudioFilterAEC3.h"

#include "Aec/WebrtcAec.h"
#include "Transport/TLKLog.h"

namespace tlk {

TLKAudioFilterAEC3::TLKAudioFilterAEC3(TLKLogger& logger)
    : logger_(logger), st_(webrtc_aec_state_init(48000, 1)), reference_(logger) {}

TLKAudioFilterAEC3::~TLKAudioFilterAEC3() = default;

void TLKAudioFilterAEC3::StateDeleter::operator()(WebrtcAecState* state) const {
  webrtc_aec_state_destroy(state);
}

void TLKAudioFilterAEC3::filterAudio(int16_t* samples, int32_t size, bool /*isMusic*/) {
  const int32_t chunks = filterChunkCount(size, kFilterChunkBytes, logger_, TLKLogLevelWarning,
                                          "filter AEC3 不能处理的size：%d");
  // A block that is not a whole number of chunks passes through unchanged.
  for (int32_t i = 0; i < chunks; ++i) {
    int16_t* chunk = samples + i * kFilterChunkSamples;
    int16_t farEnd[kFilterChunkSamples];
    reference_.take(farEnd, kFilterChunkBytes, "refernce ring buffer out of data");
    // The canceller reads the whole near end before it writes, so the chunk is cleaned in place.
    webrtc_aec_cancel(st_.get(), chunk, farEnd, chunk);
  }
}

void TLKAudioFilterAEC3::putReferenceAudio(const int16_t* samples, int32_t size) {
  reference_.put(samples, size);
}

void TLKAudioFilterAEC3::resetReferenceBuffer() {
  reference_.reset();
}

}  // namespace tlk
