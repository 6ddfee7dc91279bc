#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tlk::net {

// Big-endian numbers and runs of bytes, as the real network's wire forms write them into a byte
// vector or a string.
template <typename Bytes>
class WireWriter {
 public:
  explicit WireWriter(Bytes& out) : out_(out) {}
  void put(uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out_.push_back(typename Bytes::value_type(uint8_t(v >> (8 * i))));
  }
  template <typename Run>
  void append(const Run& run) {
    out_.insert(out_.end(), run.begin(), run.end());
  }

 private:
  Bytes& out_;
};

// Reads them back. The caller asks `has` before it reads, so every length read from the wire is
// checked against what is left.
class WireReader {
 public:
  explicit WireReader(std::span<const uint8_t> in) : in_(in) {}
  explicit WireReader(std::string_view in) : in_(reinterpret_cast<const uint8_t*>(in.data()), in.size()) {}

  bool has(size_t n) const { return left() >= n; }
  size_t left() const { return in_.size() - pos_; }
  uint64_t get(int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | in_[pos_++];
    return v;
  }
  std::span<const uint8_t> take(size_t n) {
    const auto out = in_.subspan(pos_, n);
    pos_ += n;
    return out;
  }
  std::span<const uint8_t> rest() { return take(left()); }

 private:
  std::span<const uint8_t> in_;
  size_t pos_ = 0;
};

}  // namespace tlk::net
