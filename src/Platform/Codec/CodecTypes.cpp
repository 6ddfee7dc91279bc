/*
 * Spells a code high byte first, so fourCC("avc1") prints back as "avc1"; zero prints "none".
 */
#include "Platform/Codec/CodecTypes.h"

namespace tlk::codec {

std::string fourCCString(uint32_t code) {
  if (code == 0) return "none";
  std::string text(4, ' ');
  for (int i = 0; i < 4; ++i) text[i] = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
  return text;
}

}  // namespace tlk::codec
