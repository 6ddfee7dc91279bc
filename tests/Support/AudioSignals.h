#pragma once

#include <cstdint>
#include <span>
#include <vector>

// Test signals and measurements shared by the audio tests, benchmarks and the demo.
namespace tlk::test {

std::vector<int16_t> tone(int32_t rate, int32_t samples, double hz, double amplitude);

// A tone that swells and fades three times a second; its carrier keeps 60% of the peak. The encoder's
// DTX takes a steady tone for background noise, this one it sends.
std::vector<int16_t> pulsingTone(int32_t rate, int32_t samples, double hz, double peak);

// Voiced syllables: a gliding pitch with decaying harmonics, shaped by a 4 Hz syllable envelope.
std::vector<int16_t> speechLike(int32_t rate, int32_t samples);

// Interleaved stereo music, `frames` frames of two samples: plucked chords on the left and a plucked
// melody on the right, a new note every quarter second.
std::vector<int16_t> stereoMusic(int32_t rate, int32_t frames);

// White noise with the given RMS, reproducible from the seed.
std::vector<int16_t> noise(int32_t samples, double rms, uint32_t seed);

// A spoken English sentence (0..kSpeechSentences-1, each a different voice) at `rate`, rendered once
// by espeak-ng into the build directory and resampled. Empty when espeak-ng cannot run.
inline constexpr int kSpeechSentences = 4;
std::vector<int16_t> speech(int sentence, int32_t rate = 48000);

// RMS level in dB relative to full scale (32768) of a span; -200 for silence.
double levelDb(std::span<const int16_t> samples);

struct Alignment {
  int32_t lag;         // samples by which `out` trails `ref`
  double correlation;  // normalised, at that lag
};
// Best normalised cross-correlation of `out` against `ref` for lags 0..maxLag.
Alignment bestAlignment(std::span<const int16_t> ref, std::span<const int16_t> out, int32_t maxLag);

// The same for long lags: searched on every 8th sample first, then refined around the best coarse lag.
Alignment findDelay(std::span<const int16_t> ref, std::span<const int16_t> out, int32_t maxLag);

// Amplitude of the `hz` component (Goertzel), for telling mixed tones apart.
double toneAmplitude(std::span<const int16_t> samples, int32_t rate, double hz);

// Signal-to-noise ratio in dB of `out` against `ref` after the least-squares gain at the given lag.
double snrDb(std::span<const int16_t> ref, std::span<const int16_t> out, int32_t lag);

}  // namespace tlk::test
