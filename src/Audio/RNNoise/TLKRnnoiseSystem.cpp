// RNNoise from the system library (pkg-config rnnoise), with its built-in model.
#include <rnnoise.h>

#include "Audio/RNNoise/TLKRnnoiseBackend.h"

namespace tlk::rnnoise::backend {

struct Denoiser {
  DenoiseState* state;
};

Denoiser* create() {
  DenoiseState* state = rnnoise_create(nullptr);
  return state ? new Denoiser{state} : nullptr;
}

bool init(Denoiser* d) {
  return rnnoise_init(d->state, nullptr) == 0;
}

float process(Denoiser* d, float* out, const float* in) {
  return rnnoise_process_frame(d->state, out, in);
}

void destroy(Denoiser* d) {
  if (!d) return;
  rnnoise_destroy(d->state);
  delete d;
}

}  // namespace tlk::rnnoise::backend
