#include "Audio/RNNoise/TLKRnnoise.h"

#include <algorithm>
#include <atomic>

#include "Audio/RNNoise/TLKRnnoiseBackend.h"

namespace tlk::rnnoise {

struct State {
  backend::Denoiser* denoiser;
  // Set from the settings thread while the capture thread denoises.
  std::atomic<float> maxAttenuation{0.0f};
  // RNNoise hands out each frame one frame late; the blend needs the input that matches it.
  float previousInput[kFrameSize] = {};
};

State* create() {
  backend::Denoiser* denoiser = backend::create();
  return denoiser ? new State{denoiser} : nullptr;
}

int init(State* st) {
  std::fill_n(st->previousInput, kFrameSize, 0.0f);
  return backend::init(st->denoiser) ? 0 : -1;
}

int set_param(State* st, int param, float value) {
  if (param != kParamMaxAttenuation || !(value >= 0.0f && value <= 1.0f)) return -1;
  st->maxAttenuation.store(value, std::memory_order_relaxed);
  return 0;
}

float process_frame(State* st, float* out, const float* in) {
  float input[kFrameSize];
  std::copy_n(in, kFrameSize, input);
  const float vad = backend::process(st->denoiser, out, input);
  if (vad < 0.0f) {
    std::copy_n(input, kFrameSize, out);
    return vad;
  }
  // den + a·(in − den) with the input the denoised frame came from, written so that a = 1 gives
  // that input back exactly.
  const float a = st->maxAttenuation.load(std::memory_order_relaxed);
  for (int i = 0; i < kFrameSize; ++i) out[i] = a * st->previousInput[i] + (1.0f - a) * out[i];
  std::copy_n(input, kFrameSize, st->previousInput);
  return vad;
}

void destroy(State* st) {
  if (!st) return;
  backend::destroy(st->denoiser);
  delete st;
}

}  // namespace tlk::rnnoise
