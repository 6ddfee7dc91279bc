#include "Video/TLKH265RateControl.h"

#include <gtest/gtest.h>

namespace tlk {
namespace {

TEST(TLKH265RateControlTest, EncodedSizeFollowsTheCapTableWithHysteresis) {
  struct Case {
    int32_t width, height;
    uint32_t bitRate;
    int32_t lastWidth;
    TLKEncodedSize size;
  };
  const Case cases[] = {
      {1280, 720, 300'000, 0, {480, 264}},    // 480 x 270, height rounded down to 264
      {1280, 720, 400'000, 480, {480, 264}},  // kept: still under 480 kbit/s
      {1280, 720, 480'000, 480, {720, 400}},  // 720 x 405 -> 400
      {1280, 720, 64'000, 0, {180, 96}},      // at most 64 kbit/s: 180 wide
      {1280, 720, 64'001, 720, {240, 128}},   // 240 x 135 -> 128
      {1280, 720, 79'999, 180, {180, 96}},    // kept at 180 below 80 kbit/s
      {1280, 720, 80'000, 180, {240, 128}},
      {1280, 720, 199'999, 240, {240, 128}},
      {1280, 720, 200'000, 240, {480, 264}},
      {1280, 720, 1'499'999, 720, {720, 400}},
      {1280, 720, 1'500'000, 720, {1080, 600}},  // 1080 x 607 -> 600
      {1920, 1080, 2'399'999, 1080, {1080, 600}},
      {1920, 1080, 2'400'000, 1080, {1920, 1080}},
      {1280, 720, 2'400'000, 0, {1280, 720}},
      {352, 288, 360'000, 0, {352, 288}},  // narrower than the cap: kept whole
      {352, 288, 5'000'000, 352, {352, 288}},
      {640, 482, 1'000'000, 0, {640, 480}},  // the height is always a multiple of 8
      {1280, 40, 64'000, 0, {180, 0}},       // nothing left: creation will fail
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TLKEncodedSizeForBitRate(c.width, c.height, c.bitRate, c.lastWidth), c.size)
        << c.width << "x" << c.height << " at " << c.bitRate << " from width " << c.lastWidth;
  }
}

TEST(TLKH265RateControlTest, AverageBitRateIsClampedToTheFloorAndThePresetCap) {
  struct Case {
    uint32_t bitRate;
    int64_t preset;
    uint32_t stored;
  };
  const Case cases[] = {
      {5'000, 5, 20'000},        {3'000'000, 5, 2'400'000},   {3'000'000, 4, 1'200'000},
      {5'000'000, 6, 4'800'000}, {20'000'000, 7, 12'000'000}, {3'000'000, 0, 2'400'000},
      {3'000'000, 9, 2'400'000}, {700'000, 4, 700'000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TLKClampAverageBitRate(c.bitRate, c.preset), c.stored) << c.bitRate << " preset " << c.preset;
  }
}

}  // namespace
}  // namespace tlk
