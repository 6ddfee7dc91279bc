#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tlk::lab {

// How well one member's loudspeaker reproduced what the others said. The jitter buffers change the
// delay during a call, so it is measured window by window.
struct HeardSpeaker {
  int32_t delayMs = 0;     // mouth to ear, the median over the windows
  double correlation = 0;  // of the heard sound with the speaker's words at each window's delay, averaged
  int32_t windowsSpoken = 0;
};
struct HeardCall {
  std::vector<HeardSpeaker> speakers;  // in the order of the references
  // The heard sound against the best mix of all speakers at their delays: how much of it is the
  // speakers' words rather than distortion, concealment and noise.
  double snrDb = 0;
  int32_t windows = 0;
};

// `references` are what each speaker said, aligned so that sample t of each was spoken when sample t of
// `heard` played. Windows of `windowMs` start after `maxDelayMs`; the delay is searched up to it.
// Shorter windows follow a delay that wanders quickly (jitter buffers on a busy real-time machine).
HeardCall measureHeard(std::span<const int16_t> heard,
                       const std::vector<std::span<const int16_t>>& references, int32_t sampleRate,
                       int32_t maxDelayMs, int32_t windowMs = 1000);

}  // namespace tlk::lab
