/*
 * Helpers for receive-path tests. RemoteSender encodes 48 kHz PCM frames with its own Opus
 * encoder. It stamps each packet with a frame-duration flag, the frame's volume index and a
 * sequence number. ReceiveFixture delivers such packets to a TLKAudioReceiver and pulls mixed
 * playback from a TLKAudioMixer built over that receiver.
 */
#pragma once

#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "Audio/TLKAudioFrameContext.h"
#include "Audio/TLKAudioMixer.h"
#include "Audio/TLKAudioReceiver.h"
#include "Audio/TLKAudioSendChoice.h"
#include "Audio/TLKAudioSessionIn.h"
#include "Audio/TLKAudioVolume.h"
#include "Audio/TLKOpus.h"
#include "CallQualityReport/QualityFixture.h"

namespace tlk::test {

// One remote member's encoder: numbered Opus packets with a context carrying the frame's volume index.
struct RemoteSender {
  RemoteSender(int64_t uid, TLKLogger& logger, int32_t frameMs = 20)
      : uid(uid),
        frameMs(frameMs),
        opus(TLKOpus::initWithSampleRate(48000, frameMs, logger)),
        logger(logger) {}

  struct Packet {
    std::vector<uint8_t> payload;
    std::array<uint8_t, 3> context;
    int16_t seqId;
  };
  Packet encode(const int16_t* frame) {
    const int32_t samples = opus->getEncFrameSize();
    std::vector<uint8_t> payload(static_cast<size_t>(samples));
    // The buffer starts at one byte per sample as a ceiling; a negative encode result is clamped
    // to 0 so the size never wraps, leaving an empty payload.
    payload.resize(size_t(std::max(opus->encode({frame, size_t(samples)}, payload, samples), 0)));
    TLKAudioFrameContext context;
    context.setFlag(TLKAudioFrameFlagForMs(frameMs));
    // The volume index comes from the mean level of the same samples just encoded.
    context.setVolume(TLKAudioVolumeIndexOf(TLKAudioMeanLevel({frame, size_t(samples)})), logger);
    // Pre-increment makes the first packet number 1.
    return {std::move(payload), context.toData(), ++seqId};
  }

  int64_t uid;
  int32_t frameMs;
  std::unique_ptr<TLKOpus> opus;
  TLKLogger& logger;
  int16_t seqId = 0;
};

class ReceiveFixture : public QualityFixture {
 protected:
  ReceiveFixture() { quality.createNewData(); }

  void deliver(RemoteSender& sender, const RemoteSender::Packet& packet) {
    receiver->didReceiveAudioData(packet.payload, packet.context, packet.seqId, sender.uid);
  }
  // One 20 ms playback block of the mix.
  std::vector<int16_t> play() {
    std::vector<int16_t> block(960);
    // 960 16-bit samples are 1920 bytes, 20 ms at 48000 Hz.
    mixer.requestData(block.data(), 1920);
    return block;
  }

  std::shared_ptr<TLKAudioReceiver> receiver = std::make_shared<TLKAudioReceiver>(
      sdwan, quality, 48000, 20, std::weak_ptr<TLKAudioSessionInDelegate>{});
  // Declared after receiver so the mixer is built from an already constructed receiver.
  TLKAudioMixer mixer{receiver};
};

}  // namespace tlk::test
