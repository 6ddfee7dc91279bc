#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tlk {

// 16-bit mono samples converted from one rate to another (band-limited).
std::vector<int16_t> resampleMono(std::span<const int16_t> samples, int32_t fromRate, int32_t toRate);

}  // namespace tlk
