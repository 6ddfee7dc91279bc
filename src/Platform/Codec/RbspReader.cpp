/*
 * Removes emulation-prevention bytes from a NAL unit into its own copy, then reads bit fields and
 * Exp-Golomb codes from that copy. Reading past the end gives zero bits and sets the overrun flag.
 */
#include "Platform/Codec/RbspReader.h"

namespace tlk::codec {

RbspReader::RbspReader(std::span<const uint8_t> nalUnit) {
  rbsp_.reserve(nalUnit.size());
  int zeros = 0;
  for (uint8_t byte : nalUnit) {
    // 00 00 03 carries 00 00 in the payload; the 03 is not data.
    if (zeros >= 2 && byte == 3) {
      zeros = 0;
      continue;
    }
    zeros = byte == 0 ? zeros + 1 : 0;
    rbsp_.push_back(byte);
  }
}

uint32_t RbspReader::u(int bits) {
  uint32_t value = 0;
  for (int i = 0; i < bits; ++i) {
    uint32_t bit = 0;
    if (bit_ < rbsp_.size() * 8) {
      bit = (rbsp_[bit_ / 8] >> (7 - bit_ % 8)) & 1;
    } else {
      overrun_ = true;
    }
    ++bit_;
    value = (value << 1) | bit;
  }
  return value;
}

uint32_t RbspReader::ue() {
  int leadingZeros = 0;
  while (u(1) == 0) {
    // More than 31 leading zeros cannot fit in 32 bits, so the code counts as an overrun.
    if (overrun_ || ++leadingZeros > 31) {
      overrun_ = true;
      return 0;
    }
  }
  if (leadingZeros == 0) return 0;
  // Three leading zeros followed by the bits 010 give 7 + 2 = 9.
  return ((1u << leadingZeros) - 1) + u(leadingZeros);
}

int32_t RbspReader::se() {
  const uint32_t k = ue();
  const int64_t magnitude = (int64_t(k) + 1) / 2;
  // Odd codes map to positive values and even codes to negative ones: 3 gives 2, and 4 gives -2.
  return static_cast<int32_t>(k % 2 ? magnitude : -magnitude);
}

void RbspReader::skip(size_t bits) {
  bit_ += bits;
  if (bit_ > rbsp_.size() * 8) overrun_ = true;
}

std::span<const uint8_t> RbspReader::bytes(size_t offset, size_t length) const {
  if (offset > rbsp_.size() || length > rbsp_.size() - offset) return {};
  return std::span<const uint8_t>(rbsp_).subspan(offset, length);
}

}  // namespace tlk::codec
