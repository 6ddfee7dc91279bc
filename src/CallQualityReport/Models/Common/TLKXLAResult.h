#pragma once

#include <cstdint>
#include <variant>

namespace tlk {

// One member's result for one clock minute: an integer marker (-2 the member had left, -1 nothing
// measured, 0 round trips mostly unknown) or a percentage.
using TLKXLAResult = std::variant<int32_t, float>;

inline float xlaResultValue(const TLKXLAResult& result) {
  return std::visit([](auto value) { return static_cast<float>(value); }, result);
}

}  // namespace tlk
