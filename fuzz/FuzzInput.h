#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace tlk::fuzz {

// A fuzz input read as a program, value by value; past its end every read is 0, so each prefix of an
// input is a whole program too.
class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : in_(data, size) {}
  explicit FuzzInput(std::span<const uint8_t> in) : in_(in) {}

  bool more() const { return pos_ < in_.size(); }
  uint8_t byte() { return more() ? in_[pos_++] : 0; }
  uint16_t word() { return static_cast<uint16_t>(byte() << 8 | byte()); }
  uint32_t u32() { return uint32_t(word()) << 16 | word(); }
  // Up to `n` bytes, fewer near the end.
  std::span<const uint8_t> take(size_t n) {
    n = std::min(n, in_.size() - pos_);
    auto out = in_.subspan(pos_, n);
    pos_ += n;
    return out;
  }

 private:
  std::span<const uint8_t> in_;
  size_t pos_ = 0;
};

}  // namespace tlk::fuzz

namespace tlk::fuzz {

// Set-up shared by many inputs (a service, a quality report), made anew every `Every` inputs so that
// what the inputs leave in it stays bounded.
template <typename T, int Every = 256>
T& reusedState() {
  static std::unique_ptr<T> state;
  static int uses = 0;
  if (!state || ++uses % Every == 0) {
    state.reset();
    state = std::make_unique<T>();
  }
  return *state;
}

}  // namespace tlk::fuzz
