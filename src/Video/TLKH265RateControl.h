#pragma once

#include <cstdint>

namespace tlk {

struct TLKEncodedSize {
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const TLKEncodedSize&) const = default;
};

// The encoder size for a picture of `width` x `height` at `bitRate` bit/s while the encoder runs at
// `lastWidth` (0 before the first): the width is capped by the rate, with hysteresis so that a size
// is kept until the rate is well above its threshold; the height is rounded down to a multiple of 8.
TLKEncodedSize TLKEncodedSizeForBitRate(int32_t width, int32_t height, uint32_t bitRate, int32_t lastWidth);

// A target bit rate raised to at least 20 kbit/s and lowered to the capture preset's cap.
uint32_t TLKClampAverageBitRate(uint32_t bitRate, int64_t videoPreset);

}  // namespace tlk
