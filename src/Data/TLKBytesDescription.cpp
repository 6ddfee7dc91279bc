/*
 * Formats a byte span for logs as grouped hex: whole up to 24 bytes, otherwise its length with the
 * first eight and last four bytes.
 */
#include "Data/TLKBytesDescription.h"

#include "Runtime/Format.h"

namespace tlk {

namespace {
constexpr size_t kFullLimit = 24;

std::string hex(std::span<const uint8_t> b) {
  std::string out;
  for (size_t i = 0; i < b.size(); ++i) {
    // A space after every four bytes: 6 bytes read as "00112233 4455".
    if (i > 0 && i % 4 == 0) out += ' ';
    out += format("%02x", b[i]);
  }
  return out;
}
}  // namespace

std::string TLKBytesDescription::description() const {
  if (bytes.size() <= kFullLimit) return "<" + hex(bytes) + ">";
  return format("{length = %lu, bytes = 0x%@ ... %@}", bytes.size(), hex(bytes.first(8)), hex(bytes.last(4)));
}

}  // namespace tlk
