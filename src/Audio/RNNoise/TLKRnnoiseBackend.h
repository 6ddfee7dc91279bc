#pragma once

// What each RNNoise back end (system library or translated WebAssembly) provides to TLKRnnoise.cpp.
namespace tlk::rnnoise::backend {

struct Denoiser;

// A denoiser with its own state, or nullptr when none can be made.
Denoiser* create();
bool init(Denoiser* denoiser);
// Denoises one frame of 480 samples; `out` may be `in`. The voice probability, or a negative value
// with `out` left unspecified when the denoiser cannot run.
float process(Denoiser* denoiser, float* out, const float* in);
void destroy(Denoiser* denoiser);

}  // namespace tlk::rnnoise::backend
