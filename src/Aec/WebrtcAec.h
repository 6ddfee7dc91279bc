#pragma once

#include <cstdint>

namespace tlk {

// WebRTC's EchoCanceller3 followed by its GainController2 (fixed 0 dB, limiter only), behind a
// C-style interface so that no WebRTC or abseil type reaches the callers.
struct WebrtcAecState;

// A canceller for mono audio at 16000, 32000 or 48000 Hz (the rates EchoCanceller3 runs at);
// null for any other rate or channel count.
WebrtcAecState* webrtc_aec_state_init(int32_t sampleRate, int32_t channels);

// Cancels one 10 ms block (sampleRate / 100 samples): `nearEnd` is the microphone, `farEnd` what
// the speaker played, `out` receives the cleaned microphone and may be `nearEnd` itself. A null
// state leaves `out` alone.
void webrtc_aec_cancel(WebrtcAecState* state, const int16_t* nearEnd, const int16_t* farEnd, int16_t* out);

// Accepts null.
void webrtc_aec_state_destroy(WebrtcAecState* state);

}  // namespace tlk
