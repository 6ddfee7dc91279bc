// Replays identical packet traces through our jitter buffer and through WebRTC's NetEq and prints, for
// each, the buffering delay (arrival to start of play-out, mean and 95th percentile) and the share of
// 10 ms play-out blocks that were concealed or repeated. It measures only; it changes nothing in ours.
//
// Our side runs the receive path around the buffer as the audio engine does: one pull per 20 ms of
// play-out until the ring holds a block, Opus decoding with FEC for a frame marked as following a
// loss, packet-loss concealment for an empty pull, a repeat decoded again, droppable frames skipped,
// and the pitch-synchronous cut while the buffer accelerates. NetEq gets the same Opus packets with
// RTP numbers and timestamps and is asked for 10 ms every 10 ms.
#include <opus.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <optional>
#include <vector>

#include "Audio/TLKJitterBuffer.h"
#include "Audio/TLKRingBuffer.h"
#include "CallQualityReport/TLKCallQualityMgr.h"
#include "Runtime/Random.h"
#include "Runtime/SimRuntime.h"
#include "Transport/Loopback/TLKLoopbackTransport.h"
#include "Transport/TLKSdwan.h"
#include "api/audio/audio_frame.h"
#include "api/audio_codecs/opus_audio_decoder_factory.h"
#include "api/neteq/neteq.h"
#include "api/rtp_headers.h"
#include "modules/audio_coding/neteq/default_neteq_factory.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/clock.h"

namespace {

constexpr int32_t kRate = 48000;
constexpr int32_t kFrameSamples = 960;  // 20 ms
constexpr int32_t kBytesPerMs = kRate / 1000 * 2;
constexpr int32_t kPackets = 3000;  // 60 s
constexpr int32_t kBaseDelayMs = 40;

struct Packet {
  int32_t index;
  int64_t arrivalMs;
};

struct Scenario {
  const char* name;
  int32_t jitterMs;  // extra delay uniform in 0..jitterMs
  int32_t lossPercent;
  bool burstLoss;    // Gilbert-Elliott losses of about 7 % in bursts of about 4
  bool delaySpikes;  // every 10 s, 300 ms of packets held back and delivered at once
};

// Arrivals of the packets that are not lost, in arrival order.
std::vector<Packet> makeTrace(const Scenario& s, uint64_t seed) {
  tlk::SeededRandom random(seed);
  std::vector<Packet> trace;
  bool bad = false;
  for (int32_t i = 0; i < kPackets; ++i) {
    const int64_t sendMs = int64_t(i) * 20;
    bool lost = false;
    if (s.burstLoss) {
      bad = bad ? !random.oneIn(4) : random.below(100) < 2;
      lost = bad;
    } else {
      lost = int32_t(random.below(100)) < s.lossPercent;
    }
    int64_t arrival = sendMs + kBaseDelayMs + int64_t(random.below(uint64_t(s.jitterMs) + 1));
    if (s.delaySpikes && sendMs % 10000 >= 5000 && sendMs % 10000 < 5300) {
      arrival = std::max(arrival, sendMs - sendMs % 10000 + 5000 + 400);
    }
    if (!lost) trace.push_back({i, arrival});
  }
  std::stable_sort(trace.begin(), trace.end(),
                   [](const auto& a, const auto& b) { return a.arrivalMs < b.arrivalMs; });
  return trace;
}

// Opus packets (48 kHz mono, 20 ms, in-band FEC) of a speech-like voice: a gliding 100..200 Hz pitch
// with harmonics, syllables and breathing noise.
std::vector<std::vector<uint8_t>> encodeVoice() {
  int error = 0;
  OpusEncoder* encoder = opus_encoder_create(kRate, 1, OPUS_APPLICATION_VOIP, &error);
  opus_encoder_ctl(encoder, OPUS_SET_BITRATE(24000));
  opus_encoder_ctl(encoder, OPUS_SET_INBAND_FEC(1));
  opus_encoder_ctl(encoder, OPUS_SET_PACKET_LOSS_PERC(10));
  tlk::SeededRandom noise(9);
  std::vector<std::vector<uint8_t>> packets;
  std::vector<int16_t> pcm(kFrameSamples);
  double phase = 0;
  for (int32_t p = 0; p < kPackets; ++p) {
    for (int32_t i = 0; i < kFrameSamples; ++i) {
      const double t = double(p * kFrameSamples + i) / kRate;
      phase += 2 * std::numbers::pi * (150 + 50 * std::sin(2 * std::numbers::pi * 0.7 * t)) / kRate;
      const double syllable = std::max(0.0, std::sin(2 * std::numbers::pi * 3.3 * t));
      const double voiced = std::sin(phase) + 0.5 * std::sin(2 * phase) + 0.3 * std::sin(3 * phase);
      pcm[size_t(i)] = int16_t(7000 * syllable * voiced + 300 * (noise.uniform() - 0.5));
    }
    std::vector<uint8_t> packet(400);
    const int bytes = opus_encode(encoder, pcm.data(), kFrameSamples, packet.data(), int(packet.size()));
    packet.resize(size_t(std::max(bytes, 0)));
    packets.push_back(std::move(packet));
  }
  opus_encoder_destroy(encoder);
  return packets;
}

struct Result {
  std::vector<double> delaysMs;
  int64_t blocks = 0;  // 10 ms of play-out since the first packet played
  int64_t concealedBlocks = 0;
  int64_t repeatedBlocks = 0;  // ours only: NetEq never hands out a frame twice

  double mean() const {
    double sum = 0;
    for (double d : delaysMs) sum += d;
    return delaysMs.empty() ? 0 : sum / double(delaysMs.size());
  }
  double p95() const {
    if (delaysMs.empty()) return 0;
    auto sorted = delaysMs;
    std::sort(sorted.begin(), sorted.end());
    return sorted[std::min(sorted.size() - 1, sorted.size() * 95 / 100)];
  }
  double percent(int64_t n) const { return blocks ? 100.0 * double(n) / double(blocks) : 0; }
};

// Play-out is counted from the first packet played to the last arrival; the run goes on for 2 s so
// that the last packets are played too.
int64_t lastArrivalOf(const std::vector<Packet>& trace) {
  return trace.empty() ? 0 : trace.back().arrivalMs;
}
int64_t endOf(const std::vector<Packet>& trace) {
  return lastArrivalOf(trace) + 2000;
}

Result replayOurs(const std::vector<Packet>& trace, const std::vector<std::vector<uint8_t>>& payloads) {
  tlk::SimRuntime rt;
  tlk::TLKSdwan sdwan(rt, std::make_shared<tlk::TLKLoopbackTransport>(), tlk::TLKSdwan::Config{"compare"});
  tlk::TLKCallQualityMgr quality(sdwan, {}, std::filesystem::path());  // reports stay in memory
  tlk::SeededRandom random(1);
  auto jb = tlk::TLKJitterBuffer::make(sdwan, quality, random);
  jb->setFrom(2);
  tlk::TLKRingBuffer ring(sdwan.logger());
  ring.setSampleRate(kRate);
  int error = 0;
  OpusDecoder* decoder = opus_decoder_create(kRate, 1, &error);

  std::vector<int64_t> arrivalOf(kPackets, -1);
  for (const auto& p : trace) arrivalOf[size_t(p.index)] = p.arrivalMs;

  Result result;
  std::vector<int16_t> pcm(kFrameSamples);
  const auto decodeInto = [&](const uint8_t* data, int32_t size, int fec) {
    const int samples = opus_decode(decoder, data, size, pcm.data(), kFrameSamples, fec);
    if (samples > 0) ring.putFrame(pcm.data(), samples * 2);
  };

  size_t next = 0;
  bool started = false;
  std::shared_ptr<tlk::TLKBufferFrame> previous;
  const int32_t blockBytes = 20 * kBytesPerMs;
  std::vector<uint8_t> block(static_cast<size_t>(blockBytes));
  for (int64_t t = 0; t < endOf(trace); ++t) {
    for (; next < trace.size() && trace[next].arrivalMs == t; ++next) {
      auto frame = std::make_shared<tlk::TLKBufferFrame>();
      frame->data = payloads[size_t(trace[next].index)];
      frame->seqid = int16_t(uint16_t(trace[next].index + 1));
      frame->context = tlk::TLKAudioFrameContext();
      jb->putFrame(std::move(frame));
    }
    if (t % 20 == 0) {
      const bool counting = started && t < lastArrivalOf(trace);
      while (!ring.hasFrameOfSize(blockBytes)) {
        auto f = jb->getFrame();
        if (!f) {
          decodeInto(nullptr, 0, 0);
          if (counting) result.concealedBlocks += 2;
        } else if (f == previous) {
          decodeInto(f->data.data(), int32_t(f->data.size()), 0);
          if (counting) result.repeatedBlocks += 2;
        } else if (!f->isDroppable) {
          const int32_t index = int32_t(uint16_t(f->seqid)) - 1;
          if (f->isPreviousFrameLost) decodeInto(f->data.data(), int32_t(f->data.size()), 1);
          result.delaysMs.push_back(double(t - arrivalOf[size_t(index)]) +
                                    double(ring.availableDataSize()) / kBytesPerMs);
          decodeInto(f->data.data(), int32_t(f->data.size()), 0);
          if (jb->isAccelerating()) ring.tryFastPlay(f->fastLevel);
          started = true;
        }
        if (f) previous = f;
      }
      ring.getData(block.data(), blockBytes);
      if (counting) result.blocks += 2;
    }
    rt.advance(1);
  }
  opus_decoder_destroy(decoder);
  return result;
}

Result replayNetEq(const std::vector<Packet>& trace, const std::vector<std::vector<uint8_t>>& payloads) {
  webrtc::SimulatedClock clock(0);
  webrtc::NetEq::Config config;
  config.sample_rate_hz = kRate;
  auto neteq =
      webrtc::DefaultNetEqFactory().CreateNetEq(config, webrtc::CreateOpusAudioDecoderFactory(), &clock);
  neteq->RegisterPayloadType(111, webrtc::SdpAudioFormat("opus", 48000, 2));

  std::vector<int64_t> arrivalOf(kPackets, -1);
  for (const auto& p : trace) arrivalOf[size_t(p.index)] = p.arrivalMs;
  std::vector<bool> played(kPackets, false);

  Result result;
  webrtc::AudioFrame frame;
  size_t next = 0;
  bool started = false;
  for (int64_t t = 0; t < endOf(trace); ++t) {
    for (; next < trace.size() && trace[next].arrivalMs == t; ++next) {
      const int32_t index = trace[next].index;
      webrtc::RTPHeader header;
      header.payloadType = 111;
      header.sequenceNumber = uint16_t(index);
      header.timestamp = uint32_t(index) * kFrameSamples;
      header.ssrc = 0x1234;
      const auto& payload = payloads[size_t(index)];
      neteq->InsertPacket(header, rtc::ArrayView<const uint8_t>(payload.data(), payload.size()));
    }
    if (t % 10 == 0) {
      bool muted = false;
      neteq->GetAudio(&frame, &muted);
      const bool concealed = frame.speech_type_ == webrtc::AudioFrame::kPLC ||
                             frame.speech_type_ == webrtc::AudioFrame::kPLCCNG ||
                             frame.speech_type_ == webrtc::AudioFrame::kCodecPLC;
      const auto last = neteq->GetPlayoutTimestamp();
      const int64_t samples = int64_t(frame.samples_per_channel_);
      if (!concealed && last && samples > 0) {
        // A packet starts playing in this block when its first sample lies in it.
        const int64_t first = int64_t(*last) - samples + 1;
        const int64_t index = (first + kFrameSamples - 1) / kFrameSamples;
        if (first >= 0 && index < kPackets && index * kFrameSamples <= int64_t(*last) &&
            !played[size_t(index)] && arrivalOf[size_t(index)] >= 0) {
          played[size_t(index)] = true;
          result.delaysMs.push_back(double(t - arrivalOf[size_t(index)]) +
                                    double(index * kFrameSamples - first) * 1000.0 / kRate);
          started = true;
        }
      }
      if (started && t < lastArrivalOf(trace)) {
        ++result.blocks;
        if (concealed) ++result.concealedBlocks;
      }
    }
    clock.AdvanceTimeMilliseconds(1);
  }
  return result;
}

}  // namespace

int main() {
  rtc::LogMessage::LogToDebug(rtc::LS_NONE);
  const Scenario scenarios[] = {
      {"jitter 0, loss 0%", 0, 0, false, false},       {"jitter 0, loss 5%", 0, 5, false, false},
      {"jitter 0, loss 15%", 0, 15, false, false},     {"jitter 30, loss 0%", 30, 0, false, false},
      {"jitter 30, loss 5%", 30, 5, false, false},     {"jitter 30, loss 15%", 30, 15, false, false},
      {"jitter 80, loss 0%", 80, 0, false, false},     {"jitter 80, loss 5%", 80, 5, false, false},
      {"jitter 80, loss 15%", 80, 15, false, false},   {"jitter 30, burst loss", 30, 0, true, false},
      {"jitter 30, delay spikes", 30, 0, false, true},
  };
  const auto payloads = encodeVoice();
  std::printf(
      "Buffering delay (arrival to play-out, ms) and share of 10 ms play-out blocks concealed or repeated,\n"
      "%d packets of 20 ms (60 s) per trace, base network delay %d ms.\n\n",
      kPackets, kBaseDelayMs);
  std::printf("%-24s | %29s | %21s\n", "", "TLKJitterBuffer", "NetEq");
  std::printf("%-24s | %6s %6s %7s %7s | %6s %6s %7s\n", "trace", "mean", "p95", "conc%", "rep%", "mean",
              "p95", "conc%");
  for (size_t i = 0; i < std::size(scenarios); ++i) {
    const auto& s = scenarios[i];
    const auto trace = makeTrace(s, 100 + i);
    const Result ours = replayOurs(trace, payloads);
    const Result neteq = replayNetEq(trace, payloads);
    std::printf("%-24s | %6.1f %6.1f %7.2f %7.2f | %6.1f %6.1f %7.2f\n", s.name, ours.mean(), ours.p95(),
                ours.percent(ours.concealedBlocks), ours.percent(ours.repeatedBlocks), neteq.mean(),
                neteq.p95(), neteq.percent(neteq.concealedBlocks));
  }
  return 0;
}
