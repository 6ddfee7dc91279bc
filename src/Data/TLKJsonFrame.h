#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Runtime/Dict.h"

namespace tlk {

class TLKLogger;

// The layout shared by elements and commands: a 16-bit big-endian length L, L bytes of compact UTF-8
// JSON (an object), then a binary payload.
struct TLKJsonFrame {
  Dict header;
  std::span<const uint8_t> payload;  // into the bytes read
};

// Absent, with the warning of each case, for input shorter than the length field, a length beyond
// the input, or JSON that is not an object.
std::optional<TLKJsonFrame> TLKReadJsonFrame(std::span<const uint8_t> bytes, TLKLogger& logger);

// The JSON text of an object; absent, with a warning, for anything else or text that cannot be
// written (such as invalid UTF-8 in a string).
std::optional<std::string> TLKJsonText(const Dict& header, TLKLogger& logger);

// Absent, with a warning, when the header cannot be written or does not fit the 16-bit length
// (a wrapped length would make every receiver mis-read the frame).
std::optional<std::vector<uint8_t>> TLKWriteJsonFrame(const Dict& header, std::span<const uint8_t> payload,
                                                      TLKLogger& logger);

}  // namespace tlk
