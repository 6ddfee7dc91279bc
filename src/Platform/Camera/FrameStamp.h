#pragma once

#include <cstdint>
#include <optional>

#include "Platform/Codec/PixelBuffer.h"

namespace tlk::camera {

// A frame number and a capture time written into a picture's pixels, so that a receiver can measure
// delay, loss and sync from the decoded picture alone. The stamp is a band of black and white cells
// across the top fifth of the picture, in proportions of its size: it survives scaling and lossy
// coding, and a check word tells a damaged stamp from a good one.
struct FrameStamp {
  uint32_t frameNumber = 0;
  uint32_t captureMs = 0;  // low 32 bits of the wall clock in ms
  bool operator==(const FrameStamp&) const = default;
};

// Share of the picture height the stamp covers from the top.
inline constexpr double kFrameStampBandShare = 5.0 / 24.0;

// Writes the stamp into an NV12 picture (luma, with neutral chroma under the band).
void writeFrameStamp(codec::PixelBuffer& picture, FrameStamp stamp);
// Reads a stamp from an NV12 or BGRA picture, also when it was mirrored horizontally; none when the
// check word does not match.
std::optional<FrameStamp> readFrameStamp(const codec::PixelBuffer& picture);

}  // namespace tlk::camera
