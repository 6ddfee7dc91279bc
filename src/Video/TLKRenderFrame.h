#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Video/TLKVideoFrameContext.h"

namespace tlk {

// One received video frame waiting in a render scheduler: the encoded frame as received,
// its context (absent when the header could not be parsed) and the transport's frame sequence number.
struct TLKRenderFrame {
  TLKRenderFrame() = default;
  TLKRenderFrame(std::span<const uint8_t> bytes, std::shared_ptr<TLKVideoFrameContext> frameContext,
                 int16_t sequence)
      : data(bytes.begin(), bytes.end()), context(std::move(frameContext)), seqid(sequence) {}

  std::vector<uint8_t> data;
  std::shared_ptr<TLKVideoFrameContext> context;
  int16_t seqid = 0;
};

}  // namespace tlk
