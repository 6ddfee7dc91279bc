#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tlk {

// Helpers for the video frame as carried on the wire: NAL units, each behind a 4-byte big-endian length.

inline int hevcNaluType(uint8_t header) {
  return (header >> 1) & 0x3F;
}
inline int h264NaluType(uint8_t header) {
  return header & 0x1F;
}

inline uint32_t readUInt32BE(std::span<const uint8_t> bytes, size_t offset) {
  return (uint32_t(bytes[offset]) << 24) | (uint32_t(bytes[offset + 1]) << 16) |
         (uint32_t(bytes[offset + 2]) << 8) | uint32_t(bytes[offset + 3]);
}
void appendUInt32BE(std::vector<uint8_t>& out, uint32_t value);

bool beginsWithStartCode(std::span<const uint8_t> frame);

// Start-code form (beginning with 00 00 00 01, later units behind 00 00 00 01 or 00 00 01) to
// length-prefixed form. Frames of 8 bytes or less are taken as one unit.
std::vector<uint8_t> lengthPrefixedFromStartCodes(std::span<const uint8_t> frame);

// Offset of the first length field that is zero or runs past the end, if any.
std::optional<size_t> firstBadNaluLength(std::span<const uint8_t> units);

// A short text of a frame's size and first bytes for logs.
std::string describeNaluFrame(std::span<const uint8_t> frame);

}  // namespace tlk
