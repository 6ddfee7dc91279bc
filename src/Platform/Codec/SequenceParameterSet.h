#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace tlk::codec {

// What the codec layer needs from a sequence parameter set: the displayed size and the fields the
// decoder configuration records repeat.
struct SequenceParameterSet {
  int width = 0;
  int height = 0;
  int chromaFormat = 1;  // 0 monochrome, 1 4:2:0, 2 4:2:2, 3 4:4:4
  int bitDepthLuma = 8;
  int bitDepthChroma = 8;
  // H.264: profile_idc, constraint flags, level_idc.
  uint8_t profileIdc = 0;
  uint8_t constraintFlags = 0;
  uint8_t levelIdc = 0;
  // HEVC: the 12 bytes of general profile, tier and level, the sub-layer count and nesting flag.
  std::array<uint8_t, 12> generalProfileTierLevel{};
  int maxSubLayers = 1;
  bool temporalIdNested = false;
};

// Parse a whole NAL unit, header included. Empty when it is not a well-formed SPS of that codec or
// describes a picture outside 1..16384 pixels a side.
std::optional<SequenceParameterSet> parseH264SequenceParameterSet(std::span<const uint8_t> nalUnit);
std::optional<SequenceParameterSet> parseHEVCSequenceParameterSet(std::span<const uint8_t> nalUnit);

}  // namespace tlk::codec
