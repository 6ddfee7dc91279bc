/*
 * Fills 16 bytes from two 64-bit draws, low byte first, sets the version and variant bits, and
 * prints them as upper-case hexadecimal in 8-4-4-4-12 groups.
 */
#include "Runtime/Uuid.h"

#include <cstdint>
#include <cstdio>

#include "Runtime/Random.h"

namespace tlk {

std::string uuidString(RandomSource& random) {
  uint8_t b[16];
  for (int i = 0; i < 16; i += 8) {
    const uint64_t v = random.nextU64();
    for (int k = 0; k < 8; ++k) b[i + k] = static_cast<uint8_t>(v >> (8 * k));
  }
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  // 32 digits, 4 hyphens and the terminator.
  char text[37];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return text;
}

}  // namespace tlk
