#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace tlk::codec {

// Result of a codec operation: 0 on success, negative on failure. Codes that come from libav pass
// through unchanged so logs show the library's own reason.
using Status = int32_t;
enum : Status {
  kCodecNoErr = 0,
  kCodecNoEncoderErr = -12908,  // no encoder exists for the codec asked for
  kCodecParameterErr = -20001,
  kCodecUnsupportedErr = -20002,
  kCodecInvalidSessionErr = -20003,
  kCodecBadDataErr = -20004,
  kCodecAllocationErr = -20005,
};

// A status with the value it produced; `value` is empty unless `status` is kCodecNoErr.
template <typename T>
struct StatusOr {
  Status status = kCodecNoErr;
  T value{};

  bool ok() const { return status == kCodecNoErr; }
  static StatusOr failure(Status s) { return {s, T{}}; }
};

constexpr uint32_t fourCC(const char (&code)[5]) {
  return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
         (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3]));
}

std::string fourCCString(uint32_t code);

enum class CodecType : uint32_t {
  None = 0,
  H264 = fourCC("avc1"),
  HEVC = fourCC("hvc1"),
};

inline std::string fourCCString(CodecType type) {
  return fourCCString(static_cast<uint32_t>(type));
}

// A time as value / timescale seconds.
struct MediaTime {
  int64_t value = 0;
  int32_t timescale = 0;

  bool isValid() const { return timescale > 0; }
  double seconds() const { return isValid() ? double(value) / timescale : 0.0; }
};

}  // namespace tlk::codec
