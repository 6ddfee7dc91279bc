#pragma once

#include <cstdint>

namespace tlk {

// 16-bit sequence arithmetic of audio packets: a is after b when (a - b), taken as a signed 16-bit
// value, is positive, so ordering survives the wrap from 65535 to 0.
inline int32_t seqDiff(uint16_t a, uint16_t b) {
  return int16_t(uint16_t(a - b));
}
inline bool seqIsAfter(uint16_t a, uint16_t b) {
  return seqDiff(a, b) > 0;
}
// Not the mirror of `seqIsAfter` for numbers exactly 32768 apart: each is then before the other.
inline bool seqIsBefore(uint16_t a, uint16_t b) {
  return seqDiff(a, b) < 0;
}

}  // namespace tlk
