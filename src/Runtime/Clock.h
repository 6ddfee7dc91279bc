#pragma once

#include <cstdint>

namespace tlk {

// The one source of time for all components. Virtual in the simulated runtime.
class Clock {
 public:
  virtual ~Clock() = default;

  // Wall time since 1970.
  virtual int64_t wallMs() const = 0;
  virtual double wallSeconds() const = 0;
  // Monotonic time from an arbitrary origin.
  virtual int64_t monotonicUs() const = 0;
  int64_t monotonicMs() const { return monotonicUs() / 1000; }
};

}  // namespace tlk
