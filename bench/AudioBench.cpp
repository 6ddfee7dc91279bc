#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "Audio/TLKAudioFilterAEC3.h"
#include "Audio/TLKAudioFilterRnnoise.h"
#include "Audio/TLKAudioFilterSpeexNoise.h"
#include "Audio/TLKAudioFrameContext.h"
#include "Audio/TLKAudioMixer.h"
#include "Audio/TLKAudioReceiver.h"
#include "Audio/TLKAudioSendChoice.h"
#include "Audio/TLKAudioSessionOut.h"
#include "Audio/TLKJitterBuffer.h"
#include "Audio/TLKOpus.h"
#include "Audio/TLKRingBuffer.h"
#include "CallQualityReport/TLKCallQualityMgr.h"
#include "Runtime/Random.h"
#include "Runtime/SimRuntime.h"
#include "Support/AudioSignals.h"
#include "Transport/Loopback/TLKLoopbackTransport.h"
#include "Transport/TLKSdwan.h"

namespace tlk {
namespace {

// The cost as a share of the audio it handles: a counter of seconds of work per second of audio.
benchmark::Counter shareOfAudio(benchmark::State& state, double audioSecondsPerIteration) {
  return benchmark::Counter(double(state.iterations()) * audioSecondsPerIteration,
                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One packet through a member's jitter buffer: the frame made by the session, `putFrame`, and the
// playback thread's `getFrame`. Arg 0: packets in order; 1: pairs swapped and 5 % lost.
void BM_JitterPutGetPerPacket(benchmark::State& state) {
  SimRuntime rt;
  TLKSdwan sdwan(rt, std::make_shared<TLKLoopbackTransport>(), TLKSdwan::Config{"bench"});
  TLKCallQualityMgr quality(sdwan, {}, std::filesystem::path());  // reports stay in memory
  SeededRandom random(1);
  auto jb = TLKJitterBuffer::make(sdwan, quality, random);
  jb->setFrom(5);

  std::vector<int32_t> order(1000);
  for (int32_t i = 0; i < 1000; ++i) order[size_t(i)] = i;
  if (state.range(0) == 1) {
    SeededRandom network(2);
    for (size_t i = 0; i + 1 < order.size(); i += 2) {
      if (network.oneIn(4)) std::swap(order[i], order[i + 1]);
    }
    for (auto& seq : order) {
      if (network.oneIn(20)) seq = -1;
    }
  }

  const std::vector<uint8_t> payload(60, 0x5A);
  int32_t base = 0;
  size_t i = 0;
  int64_t released = 0;
  for (auto _ : state) {
    if (order[i] >= 0) {
      auto frame = std::make_shared<TLKBufferFrame>();
      frame->data = payload;
      frame->seqid = int16_t(uint16_t(base + order[i]));
      jb->putFrame(std::move(frame));
    }
    released += jb->getFrame() != nullptr;
    if (++i == order.size()) {
      i = 0;
      base += int32_t(order.size());
      rt.advance(20 * int64_t(order.size()));  // timer ticks and quality tasks of those 20 s
    }
  }
  state.counters["frames_per_pull"] = double(released) / double(state.iterations());
  state.counters["share_of_20ms"] = shareOfAudio(state, 0.020);
}
BENCHMARK(BM_JitterPutGetPerPacket)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Speech-like samples: a few harmonics of a gliding 120..180 Hz voice with a syllable envelope.
std::vector<int16_t> voice(int32_t rate, int32_t samples) {
  std::vector<int16_t> out(static_cast<size_t>(samples));
  double phase = 0;
  for (int32_t i = 0; i < samples; ++i) {
    const double t = double(i) / rate;
    phase += 2 * std::numbers::pi * (150 + 30 * std::sin(2 * std::numbers::pi * 3 * t)) / rate;
    const double envelope = 0.6 + 0.4 * std::sin(2 * std::numbers::pi * 4 * t);
    const double v = std::sin(phase) + 0.5 * std::sin(2 * phase) + 0.25 * std::sin(3 * phase);
    out[size_t(i)] = int16_t(6000 * envelope * v);
  }
  return out;
}

// The fast-play cut search at 48 kHz with 20 ms frames (a 960-sample window), at fast level Arg.
void BM_FindPitch48k20ms(benchmark::State& state) {
  TLKLogger logger;
  TLKRingBuffer ring(logger);
  ring.setSampleRate(48000);
  const auto samples = voice(48000, 2 * 960);
  ring.putData(samples.data(), 960 * 2);
  ring.putFrame(samples.data() + 960, 960 * 2);  // the newest 20 ms as the frame put last
  const auto level = int32_t(state.range(0));
  int32_t cut = 0;
  for (auto _ : state) {
    cut = ring.findPitch(level);
    benchmark::DoNotOptimize(cut);
  }
  state.counters["cut_bytes"] = cut;
  state.counters["share_of_20ms"] = shareOfAudio(state, 0.020);
}
BENCHMARK(BM_FindPitch48k20ms)->Arg(0)->Arg(3)->Arg(6)->Unit(benchmark::kMicrosecond);

// Receive, decode and mix one 10 ms playback block while N members talk: their packets into the
// jitter buffers, the loudest five decoded, everyone pulled, the sum limited.
void BM_ReceiveDecodeMixPer10ms(benchmark::State& state) {
  const int32_t speakers = int32_t(state.range(0));
  SimRuntime rt;
  TLKSdwan sdwan(rt, std::make_shared<TLKLoopbackTransport>(), TLKSdwan::Config{"bench"});
  TLKCallQualityMgr quality(sdwan, {}, std::filesystem::path());  // reports stay in memory
  quality.createNewData();
  auto receiver = std::make_shared<TLKAudioReceiver>(sdwan, quality, 48000, 10,
                                                     std::weak_ptr<TLKAudioSessionInDelegate>{});
  TLKAudioMixer mixer(receiver);

  // Two seconds of 10 ms packets per speaker, each at its own pitch and level, replayed in a loop.
  constexpr int32_t kPackets = 200;
  std::vector<std::vector<std::vector<uint8_t>>> packets(static_cast<size_t>(speakers));
  TLKAudioFrameContext context;
  context.setFlag(TLKAudioFrameFlagForMs(10));
  for (int32_t s = 0; s < speakers; ++s) {
    auto opus = TLKOpus::initWithSampleRate(48000, 10, sdwan.logger());
    std::vector<int16_t> frame(480);
    std::vector<uint8_t> out(480);
    double phase = 0;
    for (int32_t p = 0; p < kPackets; ++p) {
      for (auto& x : frame) {
        phase += 2 * std::numbers::pi * (150 + 20 * s) / 48000;
        x = int16_t((1000 + 300 * s) * std::sin(phase) * (0.6 + 0.4 * std::sin(phase / 50)));
      }
      const int32_t n = opus->encode(frame, out, 480);
      packets[size_t(s)].emplace_back(out.begin(), out.begin() + std::max(n, 0));
    }
  }
  const auto contextBytes = context.toData();
  std::vector<int16_t> block(480);
  int16_t seq = 0;
  for (auto _ : state) {
    ++seq;
    for (int32_t s = 0; s < speakers; ++s)
      receiver->didReceiveAudioData(packets[size_t(s)][size_t(uint16_t(seq)) % kPackets], contextBytes, seq,
                                    100 + s);
    mixer.requestData(block.data(), 960);
    rt.advance(10);
    benchmark::DoNotOptimize(block.data());
  }
  state.counters["share_of_audio"] = shareOfAudio(state, 0.010);
}
BENCHMARK(BM_ReceiveDecodeMixPer10ms)->Arg(2)->Arg(5)->Arg(20)->Unit(benchmark::kMicrosecond);

// The whole send chain for 10 ms of captured audio: echo canceller with its far end, noise
// suppressor, voice gate, Opus at 10 ms frames. Arg 0: RNNoise; 1: the Speex suppressor instead.
void BM_SendChainPer10ms(benchmark::State& state) {
  SimRuntime rt;
  TLKLogger logger;
  auto session = TLKAudioSessionOut::init(48000, 10, logger, rt.clock(), {});
  auto aec = std::make_shared<TLKAudioFilterAEC3>(logger);
  session->addFilter(aec);
  if (state.range(0) == 0) {
    session->addFilter(std::make_shared<TLKAudioFilterRnnoise>(logger));
  } else {
    session->addFilter(std::make_shared<TLKAudioFilterSpeexNoise>(logger));
  }
  const auto nearEnd = test::speechLike(48000, 48000 * 2);
  const auto farEnd = test::noise(48000 * 2, 1000, 3);
  size_t at = 0;
  for (auto _ : state) {
    aec->putReferenceAudio(&farEnd[at], 960);
    TLKAudioFrameContext context;
    context.setFlag(TLKAudioFrameFlagForMs(10));
    session->processNewAudioCaptureData(&nearEnd[at], 960, context);
    at = (at + 480) % (nearEnd.size() - 480);
  }
  state.counters["share_of_audio"] = shareOfAudio(state, 0.010);
}
BENCHMARK(BM_SendChainPer10ms)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Opus alone on speech, 20 ms frames at the 36 kbit/s quality, at the low-end complexity (1) and the
// normal one (8).
void BM_OpusEncodePer20ms(benchmark::State& state) {
  TLKLogger logger;
  auto opus = TLKOpus::initWithSampleRate(48000, 20, logger);
  opus->setQuality(1);
  opus->setComplexity(int32_t(state.range(0)));
  const auto speech = test::speechLike(48000, 48000 * 2);
  std::vector<uint8_t> packet(TLKOpus::kMaxFrameSamples);
  size_t at = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(opus->encode({&speech[at], 960}, packet, 960));
    at = (at + 960) % (speech.size() - 960);
  }
  state.counters["share_of_audio"] = shareOfAudio(state, 0.020);
}
BENCHMARK(BM_OpusEncodePer20ms)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tlk
