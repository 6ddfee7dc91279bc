#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tlk::codec {

// The NAL units of an Annex B byte stream (units behind 00 00 01 or 00 00 00 01 start codes), without
// their start codes or trailing zero bytes. Bytes before the first start code are ignored.
std::vector<std::span<const uint8_t>> splitAnnexB(std::span<const uint8_t> stream);

}  // namespace tlk::codec
