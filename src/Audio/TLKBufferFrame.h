#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Audio/TLKAudioFrameContext.h"

namespace tlk {

// One received audio packet in a jitter buffer. The session fills the first three fields; the
// buffer marks what the decoder must do with it.
struct TLKBufferFrame {
  std::vector<uint8_t> data;  // the Opus payload
  int16_t seqid = 0;
  std::optional<TLKAudioFrameContext> context;
  // The frame before this one is missing: decode it from this packet's redundancy first.
  bool isPreviousFrameLost = false;
  // Skip: neither decode nor play.
  bool isDroppable = false;
  // 0..6 while accelerating, for the playout cut.
  int32_t fastLevel = 0;
  // How often the buffer has handed this frame out again as a repeat.
  int32_t repeatTimes = 0;
};

}  // namespace tlk
