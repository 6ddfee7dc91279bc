#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tlk::codec {

// Reads the bits of a NAL unit's payload (emulation-prevention bytes removed). Reading past the end
// never touches memory: it yields zeros and marks the reader as overrun.
class RbspReader {
 public:
  explicit RbspReader(std::span<const uint8_t> nalUnit);

  uint32_t u(int bits);  // bits <= 32
  uint32_t ue();         // unsigned Exp-Golomb, at most 32 bits of value
  int32_t se();          // signed Exp-Golomb
  void skip(size_t bits);
  // Bytes of the payload, for fields copied whole; empty when out of range.
  std::span<const uint8_t> bytes(size_t offset, size_t length) const;
  bool overrun() const { return overrun_; }

 private:
  std::vector<uint8_t> rbsp_;
  size_t bit_ = 0;
  bool overrun_ = false;
};

}  // namespace tlk::codec
