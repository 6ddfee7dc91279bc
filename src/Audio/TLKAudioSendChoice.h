#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace tlk {

class TLKAudioFrameContext;

// What the engine knows when it picks the frame duration and encoder quality of a capture block.
struct TLKAudioSendConditions {
  int32_t suggestedAudioBitrate = 0;
  bool audioOnly = false;
  // Engine mode: 1 one-to-one, 2 multiparty.
  int32_t engineMode = 1;
  bool extraEchoCancellerOn = false;
  bool lowEndDevice = false;
  int32_t videoMaxBitrate = 0;
  // The previous block's duration, 0 before the first.
  int32_t lastFrameMs = 0;
};

struct TLKAudioSendChoice {
  int32_t frameMs;
  int32_t quality;
  bool operator==(const TLKAudioSendChoice&) const = default;
};

TLKAudioSendChoice TLKChooseAudioSend(const TLKAudioSendConditions& conditions);
// The context's duration code of 5, 10, 20 or 40 ms, and back.
uint8_t TLKAudioFrameFlagForMs(int32_t frameMs);
int32_t TLKAudioFrameMsOf(const TLKAudioFrameContext& context);

// DTX when more members may talk than are mixed: the longest gap between packets for the call, or
// nothing when DTX should be off. Recording ("804…") and "809…" members do not count.
std::optional<float> TLKDtxForceIntervalFor(std::span<const int64_t> participants, int32_t maxMixNum);

}  // namespace tlk
