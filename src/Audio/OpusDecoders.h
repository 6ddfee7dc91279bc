#pragma once

#include <cstdint>

struct OpusDecoder;

namespace tlk::opus_decoders {

// Making an Opus decoder asks the CPU for its features several times, which a virtual machine traps
// (about 110 µs a decoder on ours), and every member who joins needs one. A decoder's state is one
// block that may be copied byte for byte, so each format's initial state is made once and new decoders
// are copies of it. Both calls may come from any thread.

// A decoder in its initial state, or nothing when Opus refuses the format (`error` then holds Opus'
// code).
OpusDecoder* create(int32_t sampleRate, int32_t channels, int& error);
// Frees a decoder from `create`.
void destroy(OpusDecoder* decoder);

}  // namespace tlk::opus_decoders
