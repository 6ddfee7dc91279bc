#include "Aec/WebrtcAec.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "api/audio/echo_canceller3_config.h"
#include "modules/audio_processing/aec3/echo_canceller3.h"
#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/gain_controller2.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "rtc_base/logging.h"

namespace tlk {
namespace {

// 10 ms at the highest supported rate: the float blocks of one call live on the stack.
constexpr int32_t kMaxBlockSamples = 480;
constexpr float kSampleScale = 32767.0f;

bool isSupportedRate(int32_t sampleRate) {
  return sampleRate == 16000 || sampleRate == 32000 || sampleRate == 48000;
}

// Enabled with a fixed 0 dB gain and no adaptive part: only its limiter shapes the output.
webrtc::AudioProcessing::Config::GainController2 gainControllerConfig() {
  webrtc::AudioProcessing::Config::GainController2 config;
  config.enabled = true;
  config.fixed_digital.gain_db = 0.0f;
  config.adaptive_digital.enabled = false;
  return config;
}

// WebRTC writes its own diagnostics to stderr unless told not to; we keep our log clean.
void silenceWebrtcLogging() {
  static std::once_flag once;
  std::call_once(once, [] { rtc::LogMessage::LogToDebug(rtc::LS_NONE); });
}

// Limited before narrowing so that an overshoot does not wrap into a click; truncated toward zero.
int16_t toSample(float unitSample) {
  const float scaled = unitSample * kSampleScale;
  if (std::isnan(scaled)) return 0;
  return int16_t(std::clamp(scaled, -32768.0f, 32767.0f));
}

}  // namespace

struct WebrtcAecState {
  WebrtcAecState(int32_t rate, int32_t channelCount)
      : sampleRate(rate),
        samplesPer10ms(rate / 100),
        channels(channelCount),
        canceller(webrtc::EchoCanceller3Config{}, absl::nullopt, rate, size_t(channelCount),
                  size_t(channelCount)),
        captureConfig(rate, size_t(channelCount)),
        renderConfig(rate, size_t(channelCount)),
        captureBuffer(size_t(rate), size_t(channelCount), size_t(rate), size_t(channelCount), size_t(rate),
                      size_t(channelCount)),
        renderBuffer(size_t(rate), size_t(channelCount), size_t(rate), size_t(channelCount), size_t(rate),
                     size_t(channelCount)),
        // The internal voice detector only serves the adaptive gain, which is off.
        gainController(gainControllerConfig(), rate, channelCount, /*use_internal_vad=*/false) {}

  const int32_t sampleRate;
  const int32_t samplesPer10ms;
  const int32_t channels;
  webrtc::EchoCanceller3 canceller;
  webrtc::StreamConfig captureConfig;
  webrtc::StreamConfig renderConfig;
  webrtc::AudioBuffer captureBuffer;
  webrtc::AudioBuffer renderBuffer;
  webrtc::GainController2 gainController;
};

WebrtcAecState* webrtc_aec_state_init(int32_t sampleRate, int32_t channels) {
  // Blocks are plain mono sample arrays, so one channel is all the interface can carry.
  if (!isSupportedRate(sampleRate) || channels != 1) return nullptr;
  silenceWebrtcLogging();
  return new WebrtcAecState(sampleRate, channels);
}

void webrtc_aec_cancel(WebrtcAecState* state, const int16_t* nearEnd, const int16_t* farEnd, int16_t* out) {
  if (state == nullptr) return;
  const int32_t samples = state->samplesPer10ms;
  float nearBlock[kMaxBlockSamples];
  float farBlock[kMaxBlockSamples];
  for (int32_t i = 0; i < samples; ++i) {
    nearBlock[i] = float(nearEnd[i]) / kSampleScale;
    farBlock[i] = float(farEnd[i]) / kSampleScale;
  }
  const float* const nearChannels[] = {nearBlock};
  const float* const farChannels[] = {farBlock};
  state->captureBuffer.CopyFrom(nearChannels, state->captureConfig);
  state->renderBuffer.CopyFrom(farChannels, state->renderConfig);

  state->canceller.AnalyzeCapture(&state->captureBuffer);
  // Above 16000 Hz the canceller works on split bands; at 16000 Hz the buffers hold one band and have
  // no band filter.
  const bool splitBands = state->sampleRate > 16000;
  if (splitBands) {
    state->captureBuffer.SplitIntoFrequencyBands();
    state->renderBuffer.SplitIntoFrequencyBands();
  }
  state->canceller.AnalyzeRender(&state->renderBuffer);
  state->canceller.ProcessCapture(&state->captureBuffer, /*level_change=*/false);
  if (splitBands) state->captureBuffer.MergeFrequencyBands();
  state->gainController.Process(absl::nullopt, /*input_volume_changed=*/false, &state->captureBuffer);

  float outBlock[kMaxBlockSamples];
  float* const outChannels[] = {outBlock};
  state->captureBuffer.CopyTo(state->captureConfig, outChannels);
  for (int32_t i = 0; i < samples; ++i) out[i] = toSample(outBlock[i]);
}

void webrtc_aec_state_destroy(WebrtcAecState* state) {
  delete state;
}

}  // namespace tlk
