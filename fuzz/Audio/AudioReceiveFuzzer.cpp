// Audio packets as the transport delivers them — real Opus packets with in-band redundancy at every
// frame duration, damaged ones, arbitrary bytes, any context — from a few members, with losses,
// reordering and repeats, pulled by the playback side as it mixes. Decoding, redundancy rebuilds and
// concealment must hold whatever arrives, and every pull fills exactly the block asked for.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "Audio/TLKAudioFrameContext.h"
#include "Audio/TLKAudioMixer.h"
#include "Audio/TLKAudioReceiver.h"
#include "Audio/TLKAudioSendChoice.h"
#include "Audio/TLKOpus.h"
#include "CallQualityReport/TLKCallQualityMgr.h"
#include "FuzzInput.h"
#include "Runtime/SimRuntime.h"
#include "Transport/Loopback/TLKLoopbackTransport.h"
#include "Transport/TLKSdwan.h"

namespace {

using Packet = std::vector<uint8_t>;

const int32_t kFrameMs[] = {10, 20, 40};

// Voiced sound with a moving pitch, so that packets carry speech-like modes and redundancy.
std::vector<Packet> encodeSpeechLike(int32_t frameMs, tlk::TLKLogger& logger) {
  auto opus = tlk::TLKOpus::initWithSampleRate(48000, frameMs, logger);
  opus->setQuality(3);
  opus->setPacketLossPercent(20);
  const int32_t samples = opus->getEncFrameSize();
  std::vector<Packet> packets;
  std::vector<int16_t> frame(static_cast<size_t>(samples));
  for (int n = 0; n < 24; ++n) {
    for (int32_t i = 0; i < samples; ++i) {
      const double t = double(n * samples + i) / 48000.0;
      const double pitch = 120.0 + 40.0 * std::sin(t * 3.0);
      frame[size_t(i)] = int16_t(6000.0 * std::sin(2 * M_PI * pitch * t) * (0.6 + 0.4 * std::sin(t * 9.0)));
    }
    Packet out(static_cast<size_t>(samples));
    out.resize(size_t(std::max(opus->encode(frame, out, samples), 0)));
    packets.push_back(std::move(out));
  }
  return packets;
}

// Encoded once: the streams every input draws its packets from.
const std::vector<std::vector<Packet>>& streams() {
  static const auto encoded = [] {
    tlk::TLKLogger logger;
    std::vector<std::vector<Packet>> out;
    for (int32_t ms : kFrameMs) out.push_back(encodeSpeechLike(ms, logger));
    return out;
  }();
  return encoded;
}

// A fresh service per input: one kept across inputs grows (timers, reports), and libFuzzer then runs a
// leak check after every input.
struct Shared {
  Shared() {
    sdwan.logger().setMaxLevel(-1);
    quality.createNewData();
  }
  tlk::SimRuntime rt;
  tlk::TLKSdwan sdwan{rt, std::make_shared<tlk::TLKLoopbackTransport>()};
  tlk::TLKCallQualityMgr quality{sdwan, {}, std::filesystem::path()};  // reports stay in memory
  const std::vector<std::vector<Packet>>& packets = streams();
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Shared shared;
  auto receiver = std::make_shared<tlk::TLKAudioReceiver>(shared.sdwan, shared.quality, 48000, 20,
                                                          std::weak_ptr<tlk::TLKAudioSessionInDelegate>{});
  tlk::TLKAudioMixer mixer{receiver};
  tlk::fuzz::FuzzInput in(data, size);
  int16_t seq[3] = {0, 0, 0};
  std::vector<int16_t> block(1920);
  // Decoding is the bulk of an input's time, and every pull costs up to two decodes a member.
  for (int steps = 0; in.more() && steps < 24; ++steps) {
    const uint8_t op = in.byte();
    const int member = op % 3;
    switch (op / 3 % 4) {
      case 0:
      case 1: {
        // The next packet of a member's stream, or one skipped ahead, behind or repeated.
        const size_t d = in.byte() % 3;
        const auto& stream = shared.packets[d];
        Packet payload = stream[in.byte() % stream.size()];
        const uint8_t damage = in.byte();
        if (damage % 4 == 0 && !payload.empty()) payload[in.byte() % payload.size()] ^= in.byte();
        if (damage % 8 == 1) payload.resize(in.byte() % (payload.size() + 1));
        if (damage % 16 == 2) {
          auto raw = in.take(in.byte());
          payload.assign(raw.begin(), raw.end());
        }
        tlk::TLKAudioFrameContext context;
        context.setFlag(tlk::TLKAudioFrameFlagForMs(kFrameMs[d]));
        context.setVolume(in.byte() % 16, shared.sdwan.logger());
        auto contextBytes = context.toData();
        std::vector<uint8_t> ctx(contextBytes.begin(), contextBytes.end());
        if (damage % 32 == 3) ctx.resize(in.byte() % 4, in.byte());
        seq[member] = int16_t(seq[member] + int8_t(in.byte() % 8 == 0 ? in.byte() : 1));
        receiver->didReceiveAudioData(payload, ctx, seq[member], 1002 + member);
        break;
      }
      case 2: {
        // A playback device asks for 10 or 20 ms; longer blocks only repeat the same pulls.
        const int32_t bytes = 2 * 480 * (1 + in.byte() % 2);
        std::fill(block.begin(), block.end(), int16_t(0x5A5A));
        mixer.requestData(block.data(), bytes);
        // Exactly the asked-for block is written; the rest of the buffer is untouched.
        for (size_t i = size_t(bytes / 2); i < block.size(); ++i)
          if (block[i] != int16_t(0x5A5A)) std::abort();
        break;
      }
      default:
        shared.rt.advance(int64_t(in.byte() % 64) * 10);
    }
  }
  receiver.reset();
  shared.rt.advance(0);
  return 0;
}
