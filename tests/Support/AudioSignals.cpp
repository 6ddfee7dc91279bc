/*
 * Generates 16-bit test audio and measures recordings against references. The generators are
 * tones, pulsing tones, harmonic speech-like syllables, stereo music, Gaussian noise, and
 * espeak-ng speech cached as WAV files. The measurements are level in dB full scale, lag with
 * normalised correlation, the amplitude of one frequency, and SNR after a fitted gain. findDelay
 * runs bestAlignment twice, coarse then fine, and snrDb takes the lag those return. Generators
 * that cast to int16_t without clamping need amplitudes within ±32767.
 */
#include "Support/AudioSignals.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <random>
#include <string>

#include "Platform/Audio/Resample.h"
#include "Platform/Audio/WavFile.h"

// Passed to posix_spawnp so espeak-ng inherits this process's environment.
extern char** environ;

namespace tlk::test {

std::vector<int16_t> tone(int32_t rate, int32_t samples, double hz, double amplitude) {
  std::vector<int16_t> out(samples);
  for (int32_t i = 0; i < samples; ++i)
    out[i] = int16_t(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate));
  return out;
}

std::vector<int16_t> pulsingTone(int32_t rate, int32_t samples, double hz, double peak) {
  auto out = tone(rate, samples, hz, peak);
  for (int32_t i = 0; i < samples; ++i)
    out[i] = int16_t(out[i] * (0.6 + 0.4 * std::sin(2 * std::numbers::pi * 3 * i / double(rate))));
  return out;
}

std::vector<int16_t> speechLike(int32_t rate, int32_t samples) {
  std::vector<int16_t> out(samples);
  double phase = 0;
  for (int32_t i = 0; i < samples; ++i) {
    const double t = double(i) / rate;
    // Pitch glides between 110 and 170 Hz at 0.7 Hz. The phase is accumulated in the next line
    // rather than computed from t, so the changing frequency causes no jumps.
    const double pitch = 140 + 30 * std::sin(2 * std::numbers::pi * 0.7 * t);
    phase += 2 * std::numbers::pi * pitch / rate;
    double v = 0;
    for (int h = 1; h <= 12; ++h) {
      // Each harmonic gets a floor of 0.2 plus Gaussian bumps centred on 700 and 1200 Hz, divided
      // by its number. For pitch 140 and h = 5 (700 Hz) that gives about 1 + 0.5·e^-1.56 ≈ 1.10,
      // so the weight is (0.2 + 1.10) / 5 ≈ 0.26.
      const double formant = std::exp(-std::pow((h * pitch - 700) / 500, 2)) +
                             0.5 * std::exp(-std::pow((h * pitch - 1200) / 400, 2));
      v += (0.2 + formant) / h * std::sin(h * phase);
    }
    // A raised cosine at 4 Hz: zero at 0, 0.25 s, 0.5 s and so on, with a peak of 1 between them,
    // leaving gaps between syllables.
    const double envelope = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * 4 * t);
    // Twelve harmonics times 6000 can exceed 16 bits, so the sum is clamped before the cast.
    out[i] = int16_t(std::clamp(6000 * envelope * v, -32767.0, 32767.0));
  }
  return out;
}

std::vector<int16_t> stereoMusic(int32_t rate, int32_t frames) {
  // A I-vi-IV-V progression in C (chord roots in Hz) under a melody that walks the scale.
  constexpr double kRoots[] = {261.63, 220.00, 174.61, 196.00};
  constexpr double kMelody[] = {523.25, 587.33, 659.25, 698.46, 783.99, 659.25, 587.33, 493.88};
  // A quarter second per note: 12000 frames at 48000 Hz.
  const int32_t noteFrames = rate / 4;
  std::vector<int16_t> out(size_t(frames) * 2);
  for (int32_t i = 0; i < frames; ++i) {
    const int32_t note = i / noteFrames;
    // t restarts at every note, so each note gets its own attack and decay.
    const double t = double(i % noteFrames) / rate;
    // A 5 ms attack and an exponential decay: plucked, without clicks at the note changes.
    const double envelope = std::min(t / 0.005, 1.0) * std::exp(-4 * t);
    auto pluck = [&](double hz) {
      const double phase = 2 * std::numbers::pi * hz * t;
      return std::sin(phase) + 0.3 * std::sin(2 * phase);
    };
    // The root changes every four notes, once a second, and cycles through the four chords. The
    // ratios 1.26 and 1.5 give roughly a major third and a fifth above it. The melody repeats
    // every eight notes, i.e. every two seconds.
    const double root = kRoots[(note / 4) % 4];
    const double chord = pluck(root) + pluck(root * 1.26) + pluck(root * 1.5);
    // Peaks stay within 16 bits: three plucks of at most 1.3 times 3500 is about 13650 on the
    // left, and 9000 × 1.3 = 11700 on the right.
    out[size_t(i) * 2] = int16_t(3500 * envelope * chord);
    out[size_t(i) * 2 + 1] = int16_t(9000 * envelope * pluck(kMelody[note % 8]));
  }
  return out;
}

std::vector<int16_t> noise(int32_t samples, double rms, uint32_t seed) {
  // mt19937 gives the same stream for a seed everywhere, but normal_distribution's algorithm is
  // left to each standard library, so the exact samples can vary between libraries.
  std::mt19937 random(seed);
  std::normal_distribution<double> gauss(0, rms);
  std::vector<int16_t> out(samples);
  for (auto& s : out) s = int16_t(std::clamp(gauss(random), -32767.0, 32767.0));
  return out;
}

namespace {

struct Sentence {
  const char* voice;
  const char* text;
};
// Indexed by speech()'s sentence argument after it is range-checked against kSpeechSentences.
constexpr Sentence kSentences[kSpeechSentences] = {
    {"en-us", "The quick brown fox jumps over the lazy dog, and everyone on the call can hear it."},
    {"en-gb", "Please draw a circle on the whiteboard, then tell me when the video starts again."},
    {"en-us+f3", "Seven members talk at once, but only the loudest five are mixed together."},
    {"en-gb-scotland", "Can you hear me now? The network is lossy, yet the speech still gets through."},
};

// espeak-ng is started without a shell: the arguments are ours and go to it as they are. Test programs
// run in parallel: each renders into its own file and renames it into place.
bool render(const Sentence& sentence, const std::string& path) {
  // The pid in the temporary name keeps parallel test processes from writing the same file; the
  // rename then puts a complete file in place.
  const std::string tmp = path + "." + std::to_string(::getpid()) + ".tmp";
  // Selects the sentence's voice, a speaking rate of 155 and WAV output into the temporary file.
  std::vector<std::string> args = {"espeak-ng", "-v", sentence.voice, "-s", "155", "-w", tmp, sentence.text};
  std::vector<char*> argv;
  // The pointers into args stay valid because args outlives both the spawn and the wait.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, "espeak-ng", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  // Any failure to reap the child, an abnormal end or a non-zero exit status counts as failure.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  std::error_code error;
  // The error_code overload reports a failed rename through the return value instead of throwing.
  std::filesystem::rename(tmp, path, error);
  return !error;
}

}  // namespace

std::vector<int16_t> speech(int sentence, int32_t rate) {
  // An out-of-range index gives an empty result, the same as when espeak-ng cannot run.
  if (sentence < 0 || sentence >= kSpeechSentences) return {};
  const std::string path = std::string(TLK_SPEECH_DIR) + "/speech" + std::to_string(sentence) + ".wav";
  // Rendered files are reused, so espeak-ng runs only for sentences whose file is missing.
  if (!std::filesystem::exists(path)) {
    std::filesystem::create_directories(TLK_SPEECH_DIR);
    if (!render(kSentences[sentence], path)) return {};
  }
  const auto audio = readMonoAudioFile(path);
  // A file that cannot be read also yields an empty vector.
  return audio ? resampleMono(audio->samples, audio->sampleRate, rate) : std::vector<int16_t>{};
}

double levelDb(std::span<const int16_t> samples) {
  double energy = 0;
  for (int16_t s : samples) energy += double(s) * s;
  // Empty or all-zero input returns the -200 sentinel, before log10(0) or a division by zero.
  if (samples.empty() || energy == 0) return -200;
  // Mean square relative to full scale squared: a sine with amplitude 32768 has mean square
  // 32768²/2, giving about -3.01 dB.
  return 10 * std::log10(energy / samples.size() / (32768.0 * 32768.0));
}

Alignment bestAlignment(std::span<const int16_t> ref, std::span<const int16_t> out, int32_t maxLag) {
  // -2 lies below any normalised correlation, so lag 0 always replaces it. The strict > keeps the
  // smaller lag on ties.
  Alignment best{0, -2};
  for (int32_t lag = 0; lag <= maxLag; ++lag) {
    double refEnergy = 0, cross = 0, outEnergy = 0;
    // Only the overlap of ref and the shifted out counts, and the energies are recomputed over
    // that overlap for every lag.
    for (size_t i = 0; i < ref.size() && i + lag < out.size(); ++i) {
      const double r = ref[i], o = out[i + lag];
      refEnergy += r * r;
      cross += r * o;
      outEnergy += o * o;
    }
    // The 1e-9 keeps a zero-energy overlap from dividing by zero; such a lag scores 0.
    const double corr = cross / std::sqrt(refEnergy * outEnergy + 1e-9);
    if (corr > best.correlation) best = {lag, corr};
  }
  return best;
}

Alignment findDelay(std::span<const int16_t> ref, std::span<const int16_t> out, int32_t maxLag) {
  constexpr int32_t kStep = 8;
  auto decimate = [](std::span<const int16_t> in) {
    std::vector<int16_t> reduced;
    for (size_t i = 0; i < in.size(); i += kStep) reduced.push_back(in[i]);
    return reduced;
  };
  // The coarse search compares every 8th sample; maxLag / 8 + 1 covers the rounding, e.g. maxLag
  // 4800 gives coarse lags 0..601.
  const auto coarse = bestAlignment(decimate(ref), decimate(out), maxLag / kStep + 1);
  // The fine window starts two coarse steps before the coarse estimate and spans 32 samples. For a
  // coarse lag of 100, it searches 784..816.
  const int32_t from = std::max(0, coarse.lag * kStep - 2 * kStep);
  if (size_t(from) >= out.size()) return coarse;
  // The subspan makes the fine lag relative to from, which the next line adds back.
  auto fine = bestAlignment(ref, out.subspan(from), 4 * kStep);
  fine.lag += from;
  return fine;
}

double toneAmplitude(std::span<const int16_t> samples, int32_t rate, double hz) {
  // The target frequency in radians per sample.
  const double w = 2 * std::numbers::pi * hz / rate;
  double re = 0, im = 0;
  // Correlates the samples with a cosine and a sine at hz, giving the real and imaginary parts of
  // a single DFT bin.
  for (size_t i = 0; i < samples.size(); ++i) {
    re += samples[i] * std::cos(w * double(i));
    im -= samples[i] * std::sin(w * double(i));
  }
  // The 2/N scaling turns the bin magnitude into a sine amplitude: a tone of amplitude A at
  // exactly hz over whole cycles gives about A.
  return samples.empty() ? 0 : 2 * std::hypot(re, im) / double(samples.size());
}

double snrDb(std::span<const int16_t> ref, std::span<const int16_t> out, int32_t lag) {
  double refEnergy = 0, cross = 0;
  for (size_t i = 0; i < ref.size() && i + lag < out.size(); ++i) {
    refEnergy += double(ref[i]) * ref[i];
    cross += double(ref[i]) * out[i + lag];
  }
  // The least-squares gain that best scales ref onto out over the overlap; zero when ref is
  // silent.
  const double gain = refEnergy > 0 ? cross / refEnergy : 0;
  double signal = 0, error = 0;
  for (size_t i = 0; i < ref.size() && i + lag < out.size(); ++i) {
    const double fitted = gain * ref[i];
    signal += fitted * fitted;
    // The error is whatever the scaled reference does not explain in out.
    error += (out[i + lag] - fitted) * (out[i + lag] - fitted);
  }
  // The 1e-9 terms avoid log of zero; an exact scaled copy gives a very large value.
  return 10 * std::log10((signal + 1e-9) / (error + 1e-9));
}

}  // namespace tlk::test
