#pragma once

#include <memory>

// The RNNoise operations the capture filter uses, the same whichever library build serves them.
// Frames are 480 float samples in the 16-bit range (10 ms at 48000 Hz); each comes out denoised one
// frame later.
namespace tlk::rnnoise {

inline constexpr int kFrameSize = 480;
// set_param: the share a (0..1) of the input kept beside the denoised signal, out = den + a·(in − den):
// 1 gives the input back unchanged (one frame late), 0 the full suppression.
inline constexpr int kParamMaxAttenuation = 1;

struct State;

// A new state, ready to use; nullptr when the library cannot make one.
State* create();
// Starts the denoising afresh (parameters stay); 0 on success.
int init(State* st);
// 0 when the parameter is known and its value valid, -1 otherwise (nothing changes).
int set_param(State* st, int param, float value);
// Takes one frame, writes the previous one denoised (`out` may be `in`) and returns the voice
// probability of the frame taken, 0..1. A negative result means the state can no longer run; `out`
// then holds the frame taken, unchanged.
float process_frame(State* st, float* out, const float* in);
void destroy(State* st);

struct StateDeleter {
  void operator()(State* st) const { destroy(st); }
};
using StatePtr = std::unique_ptr<State, StateDeleter>;

}  // namespace tlk::rnnoise
