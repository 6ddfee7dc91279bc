#include "Platform/Codec/AnnexB.h"

namespace tlk::codec {
namespace {

// Index just past the next 00 00 01 at or after `from`, or size when there is none.
size_t nextUnitStart(std::span<const uint8_t> s, size_t from) {
  for (size_t i = from; i + 3 <= s.size(); ++i) {
    if (s[i + 2] > 1) {
      i += 2;  // no start code can end within the next two positions
    } else if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      return i + 3;
    }
  }
  return s.size();
}

}  // namespace

std::vector<std::span<const uint8_t>> splitAnnexB(std::span<const uint8_t> stream) {
  std::vector<std::span<const uint8_t>> units;
  size_t start = nextUnitStart(stream, 0);
  while (start < stream.size()) {
    const size_t next = nextUnitStart(stream, start);
    size_t end = next == stream.size() ? next : next - 3;
    while (end > start && stream[end - 1] == 0) --end;  // trailing_zero_8bits and a 4-byte code's first zero
    if (end > start) units.push_back(stream.subspan(start, end - start));
    start = next;
  }
  return units;
}

}  // namespace tlk::codec
