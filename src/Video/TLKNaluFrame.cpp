/*
 * Byte helpers for the wire framing of encoded video, where each NAL unit follows a 4-byte
 * big-endian length. They cover conversion from start-code framing, a length check over a run of
 * units, and a short hex dump for logs.
 */
#include "Video/TLKNaluFrame.h"

#include <cstdio>

namespace tlk {

void appendUInt32BE(std::vector<uint8_t>& out, uint32_t value) {
  out.insert(out.end(), {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)});
}

bool beginsWithStartCode(std::span<const uint8_t> frame) {
  return frame.size() >= 4 && frame[0] == 0 && frame[1] == 0 && frame[2] == 0 && frame[3] == 1;
}

std::vector<uint8_t> lengthPrefixedFromStartCodes(std::span<const uint8_t> frame) {
  const size_t n = frame.size();
  std::vector<uint8_t> out;
  // Every 3-byte start code grows into a 4-byte length, so the output may exceed the input by a
  // quarter; reserve for the worst case rather than a fixed margin.
  out.reserve(n + n / 3 + 4);
  auto emit = [&](size_t from, size_t to) {
    appendUInt32BE(out, uint32_t(to - from));
    out.insert(out.end(), frame.begin() + from, frame.begin() + to);
  };
  // The frame is taken to open with a 4-byte start code, so the first unit starts at 4.
  size_t start = 4;
  if (n > 8) {
    size_t i = 4;
    // Start codes in the last four bytes are not looked for; a frame of 8 bytes or fewer becomes a
    // single unit.
    while (i < n - 4) {
      // The 4-byte code is tested first: otherwise it would match as 00 00 01 one byte later and
      // leave a trailing zero in the previous unit.
      if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 0 && frame[i + 3] == 1) {
        emit(start, i);
        start = i + 4;
        i = start;
      } else if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1) {
        emit(start, i);
        start = i + 3;
        i = start;
      } else {
        ++i;
      }
    }
  }
  emit(start, n);
  return out;
}

// Returns the offset of the first unit whose length field is cut short, is zero or runs past the
// end; nullopt when the units fill the span exactly or it is empty.
std::optional<size_t> firstBadNaluLength(std::span<const uint8_t> units) {
  size_t pos = 0;
  while (pos < units.size()) {
    if (units.size() - pos < 4) return pos;
    const uint64_t length = readUInt32BE(units, pos);
    if (length == 0 || length > units.size() - pos - 4) return pos;
    pos += 4 + length;
  }
  return std::nullopt;
}

std::string describeNaluFrame(std::span<const uint8_t> frame) {
  constexpr size_t kShown = 16;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "<%zu bytes:", frame.size());
  std::string text(buffer);
  for (size_t i = 0; i < frame.size() && i < kShown; ++i) {
    std::snprintf(buffer, sizeof buffer, " %02x", frame[i]);
    text.append(buffer);
  }
  text.append(frame.size() > kShown ? " ...>" : ">");
  return text;
}

}  // namespace tlk
