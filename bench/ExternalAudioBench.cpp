#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "Audio/TLKExternalAudio.h"
#include "Support/AudioSignals.h"
#include "Transport/TLKLog.h"

namespace tlk {
namespace {

constexpr AudioStreamBasicDescription kStereo44k{
    .sampleRate = 44100, .channelsPerFrame = 2, .bitsPerChannel = 16};
constexpr int32_t kPushBytes = 441 * 2 * 2;  // 10 ms of 44.1 kHz stereo
constexpr int32_t kBlockBytes = 960;         // 10 ms of 48 kHz mono

// Two seconds of music as the application would hand it over, replayed in a loop.
std::vector<uint8_t> musicBytes() {
  const auto music = test::stereoMusic(44100, 44100 * 2);
  std::vector<uint8_t> bytes(music.size() * 2);
  std::memcpy(bytes.data(), music.data(), bytes.size());
  return bytes;
}

// Two tracks of 44.1 kHz stereo music for 10 ms of call audio: each track converts its 10 ms push
// (down-mix and resampling, on the application's thread) and playback takes the clamped sum.
// Arg 0: the whole work; arg 1: only the playback thread's part, timed alone.
void BM_ExternalAudioTwoTracksPer10ms(benchmark::State& state) {
  const bool playbackOnly = state.range(0) == 1;
  TLKLogger logger;
  TLKExternalAudio external(logger);
  const int32_t first = external.createTrack(kStereo44k);
  const int32_t second = external.createTrack(kStereo44k);
  external.setAudioVolume(0.7f, second);
  const auto music = musicBytes();
  size_t at = 0;
  int64_t blocks = 0;
  double workSeconds = 0;
  for (auto _ : state) {
    const auto began = std::chrono::steady_clock::now();
    external.mixAudio({music.data() + at, kPushBytes}, first);
    external.mixAudio({music.data() + (music.size() / 2 + at) % (music.size() - kPushBytes), kPushBytes},
                      second);
    const auto pushed = std::chrono::steady_clock::now();
    auto block = external.getAudioDataOfSize(kBlockBytes);
    const auto mixed = std::chrono::steady_clock::now();
    blocks += block.has_value();
    benchmark::DoNotOptimize(block);
    const double seconds =
        std::chrono::duration<double>(playbackOnly ? mixed - pushed : mixed - began).count();
    state.SetIterationTime(seconds);
    workSeconds += seconds;
    at = (at + kPushBytes) % (music.size() - kPushBytes);
  }
  state.counters["blocks_heard"] = double(blocks) / double(state.iterations());
  // Seconds of work per second of audio: the share of one core that real time needs.
  state.counters["share_of_core"] = workSeconds / (double(state.iterations()) * 0.010);
}
BENCHMARK(BM_ExternalAudioTwoTracksPer10ms)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tlk
