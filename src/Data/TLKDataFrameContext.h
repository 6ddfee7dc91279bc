#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace tlk {

class TLKLogger;

enum TLKDataFrameType : uint8_t {
  TLKDataFrameTypeWhiteboardCommand = 1,
  TLKDataFrameTypeVideoTransformCommand = 2,
  TLKDataFrameTypeAppCommand = 200,
  TLKDataFrameTypeAppData = 201,
};

// The 3-byte label of every data-channel message: the message type, then a 16-bit big-endian
// attribute (always 0 from this system).
struct TLKDataFrameContext {
  uint8_t type = 0;
  uint16_t attribute = 0;

  // Absent, with a warning, for any length but 3.
  static std::optional<TLKDataFrameContext> initWithData(std::span<const uint8_t> bytes, TLKLogger& logger);
  std::array<uint8_t, 3> toData() const { return {type, uint8_t(attribute >> 8), uint8_t(attribute)}; }
};

}  // namespace tlk
