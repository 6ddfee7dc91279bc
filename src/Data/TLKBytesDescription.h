#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tlk {

// How byte buffers appear in log texts: short ones in full hex, long ones by length with their first
// and last bytes, so a picture in a log line costs a few dozen characters.
struct TLKBytesDescription {
  std::span<const uint8_t> bytes;
  std::string description() const;
};

}  // namespace tlk
