#pragma once

#include <cstdint>
#include <string>

#include "Runtime/Format.h"

namespace tlk {

// A running counter and its value when the previous per-second sample was taken.
struct TLKQCalculateData {
  int64_t total = 0;
  int64_t last = 0;

  std::string description() const { return format("total:%lld last:%lld", total, last); }
};

}  // namespace tlk
