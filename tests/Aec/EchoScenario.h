#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>

// A far-end talker heard back through a simulated loudspeaker-to-microphone path, with a near-end
// talker joining in, run through an echo canceller block by block.
namespace tlk::test {

// The far end reaches the microphone `delayMs` later and `gainDb` weaker.
struct EchoPath {
  int32_t delayMs;
  double gainDb;
};

inline void PrintTo(const EchoPath& path, std::ostream* os) {
  *os << path.delayMs << " ms, " << path.gainDb << " dB";
}

// Cleans one 10 ms block: microphone and far end in, cleaned microphone out.
using BlockCanceller = std::function<void(const int16_t* microphone, const int16_t* farEnd, int16_t* out)>;

struct EchoFigures {
  double echoReductionDb;  // far end alone, after convergence: microphone level minus output level
  double nearLossDb;       // near end alone: its level minus the output level
  double nearSnrDb;        // near end alone: output against the near end at the canceller's delay
  double doubleTalkSnrDb;  // both talking: output against the near end, echo residue counted as noise
};

// The far end plays speech from the start; the near end speaks another sentence from 3 s on, first
// over the end of the far end, then alone. Every block goes through `cancel` in order. Empty when
// no speech could be rendered.
std::optional<EchoFigures> runEchoScenario(int32_t rate, EchoPath path, const BlockCanceller& cancel);

// The bar a canceller must clear: at least 15 dB less echo once converged; the near end alone within
// 1 dB of its level and more than 10 dB clean; while both talk the near end still above the echo
// residue and the suppressor's gain changes (over 3 dB; a canceller that mutes gets 0 dB). The
// figures are recorded as test properties.
void expectEchoCancelled(const std::optional<EchoFigures>& figures);

}  // namespace tlk::test
