#include "Video/TLKH265RateControl.h"

#include <algorithm>

namespace tlk {

TLKEncodedSize TLKEncodedSizeForBitRate(int32_t width, int32_t height, uint32_t bitRate, int32_t lastWidth) {
  struct Row {
    int32_t cap;
    uint32_t below;      // chosen when the rate is under this (the first row: at most 64,000)
    uint32_t keepBelow;  // or when the current width is within the cap and the rate under this
  };
  static constexpr Row kRows[] = {
      {180, 64'001, 80'000},       {240, 160'000, 200'000},      {480, 360'000, 480'000},
      {720, 1'200'000, 1'500'000}, {1080, 1'800'000, 2'400'000},
  };
  int64_t w = width;
  int64_t h = height;
  for (const Row& row : kRows) {
    if (bitRate < row.below || (lastWidth <= row.cap && bitRate < row.keepBelow)) {
      if (w > row.cap) {
        h = h * row.cap / w;
        w = row.cap;
      }
      break;
    }
  }
  h -= h % 8;
  return {int32_t(w), int32_t(h)};
}

uint32_t TLKClampAverageBitRate(uint32_t bitRate, int64_t videoPreset) {
  uint32_t cap = 2'400'000;
  switch (videoPreset) {
    case 4:
      cap = 1'200'000;
      break;
    case 6:
      cap = 4'800'000;
      break;
    case 7:
      cap = 12'000'000;
      break;
    default:
      break;
  }
  return std::clamp<uint32_t>(bitRate, 20'000, cap);
}

}  // namespace tlk
