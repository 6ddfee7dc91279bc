#include "Audio/TLKAudioSendChoice.h"

#include <algorithm>
#include <string>

#include "Audio/TLKAudioFrameContext.h"
#include "Transport/TLKRecordingMember.h"

namespace tlk {

namespace {
TLKAudioSendChoice baseChoice(int32_t r, int32_t last) {
  if (r < 30) return {40, 0};
  if (r < 60) return {last > 20 ? last : 20, 0};
  if (r < 80) return {20, 1};
  if (r < 100) return {last > 10 ? 20 : 10, 1};
  if (r < 120) return {10, 2};
  if (r < 140) return {10, 3};
  return {10, int32_t(std::min(uint32_t(r) / 40u, 10u))};
}
}  // namespace

TLKAudioSendChoice TLKChooseAudioSend(const TLKAudioSendConditions& c) {
  const int32_t r = c.audioOnly ? c.suggestedAudioBitrate * 2 : c.suggestedAudioBitrate;
  TLKAudioSendChoice choice = baseChoice(r, c.lastFrameMs);
  if (c.engineMode == 2) choice.quality = std::min(choice.quality, 7);
  if (c.engineMode == 1 && !c.extraEchoCancellerOn) {
    // 5 ms frames are CELT only: they carry no redundancy for the next lost packet, and at the
    // low-end complexity no DTX either (silence goes out as tiny packets every 5 ms). Kept for the
    // lowest latency on a good network, where that costs little.
    if (r > 300 || (r > 240 && c.lastFrameMs == 5)) choice.frameMs = 5;
  }
  if (c.lowEndDevice) {
    if (choice.quality != 0) choice.quality = 1;
    if (choice.frameMs <= 20) choice.frameMs = 20;
  }
  if (c.videoMaxBitrate <= 499) {
    choice.quality = std::min(choice.quality, 2);
    choice.frameMs = std::max(choice.frameMs, 20);
  } else if (c.videoMaxBitrate <= 799) {
    choice.quality = std::min(choice.quality, 3);
  }
  return choice;
}

uint8_t TLKAudioFrameFlagForMs(int32_t frameMs) {
  switch (frameMs) {
    case 40:
      return TLKAudioFrameMs40;
    case 10:
      return TLKAudioFrameMs10;
    case 5:
      return TLKAudioFrameMs5;
    default:
      return TLKAudioFrameMs20;
  }
}

int32_t TLKAudioFrameMsOf(const TLKAudioFrameContext& context) {
  if (context.isFrameMs5()) return 5;
  if (context.isFrameMs10()) return 10;
  if (context.isFrameMs40()) return 40;
  return 20;
}

std::optional<float> TLKDtxForceIntervalFor(std::span<const int64_t> participants, int32_t maxMixNum) {
  const auto talkers = std::ranges::count_if(participants, [](int64_t uid) {
    return !TLKIsRecordingMember(uid) && !std::to_string(uid).starts_with("809");
  });
  if (talkers <= maxMixNum) return std::nullopt;
  if (talkers < 10) return 1.0f;
  if (talkers < 20) return 1.5f;
  if (talkers < 30) return 2.0f;
  return 2.5f;
}

}  // namespace tlk
