#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace tlk {

// Non-integer quantities travel as 32-bit integers of value × 100000.
inline constexpr double kTLKFixedPointScale = 100000.0;

// Rounded to the nearest unit (truncating would drift by one unit on every re-encode), clamped to
// the 32-bit range; not-a-number gives 0.
int32_t TLKFixedFromDouble(double value);
// The reader's side: through a 32-bit float, then divided by the scale.
double TLKDoubleFromFixed(int64_t fixed);

// A fixed-point value in its 4 big-endian wire bytes and back.
double ntohFloat(std::span<const uint8_t, 4> word);
std::array<uint8_t, 4> htonInt(double value);

uint32_t TLKReadBE32(const uint8_t* p);
void TLKAppendBE32(std::vector<uint8_t>& out, uint32_t v);

}  // namespace tlk
