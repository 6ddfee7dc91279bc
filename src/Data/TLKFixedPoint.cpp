/*
 * Converts doubles to and from the scaled 32-bit wire integers and reads and writes big-endian
 * words; htonInt and ntohFloat combine the two for a whole wire value.
 */
#include "Data/TLKFixedPoint.h"

#include <cmath>
#include <limits>

namespace tlk {

int32_t TLKFixedFromDouble(double value) {
  // Example: 1.234567 × 100000 = 123456.7, which rounds to 123457.
  const double scaled = std::round(value * kTLKFixedPointScale);
  if (std::isnan(scaled)) return 0;
  // Out-of-range values saturate instead of overflowing the cast: 30000.0 scales to 3e9 and gives
  // 2147483647.
  if (scaled >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  if (scaled <= static_cast<double>(std::numeric_limits<int32_t>::min()))
    return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(scaled);
}

double TLKDoubleFromFixed(int64_t fixed) {
  return static_cast<double>(static_cast<float>(fixed)) / kTLKFixedPointScale;
}

uint32_t TLKReadBE32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void TLKAppendBE32(std::vector<uint8_t>& out, uint32_t v) {
  out.insert(out.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}

double ntohFloat(std::span<const uint8_t, 4> word) {
  // The word is read as signed, so bytes FF FF FF FF give -1 / 100000 = -0.00001.
  return static_cast<int32_t>(TLKReadBE32(word.data())) / kTLKFixedPointScale;
}

std::array<uint8_t, 4> htonInt(double value) {
  // A negative value keeps its two's-complement bits through the unsigned cast, so -1 unit is
  // written as FF FF FF FF.
  const auto v = static_cast<uint32_t>(TLKFixedFromDouble(value));
  return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

}  // namespace tlk
