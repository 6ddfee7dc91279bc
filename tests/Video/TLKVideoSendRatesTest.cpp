/*
 * Checks the functions that turn transport statistics into send settings. TLKVideoSendTargetsFor
 * scales the suggested main and thumbnail rates by the largest shown screen ratio, a bitrate cap
 * and the permitted-rate overrun. TLKVideoFrameRateFor maps a suggested rate and mode to a frame
 * rate and a raised minimum rate. TLKVideoFrameRateForRepair lowers a frame rate for a large
 * repair jump.
 */
#include <gtest/gtest.h>

#include "Transport/TLKTransportSession.h"
#include "Video/TLKVideoSendRates.h"

namespace tlk {
namespace {

TEST(TLKVideoSendRatesTest, TargetsFollowShownSizeCapAndOverrun) {
  struct Case {
    const char* name;
    int32_t suggested, thumb;
    double ratio, exceeded;
    uint32_t maxBitrate;
    bool send;
    int32_t main, thumbOut;
  };
  // At ratio 0.1, 480 becomes 240 and 150 becomes 108, but 70 and 60 stay as they are; an overrun
  // above 1 divides both rates, so 2 gives 300 and 75, and exactly 3 gives 200 and 50.
  const Case cases[] = {
      {"full screen, uncapped", 800, 150, 1.0, 0, 8'000'000, true, 800, 150},
      {"shown small", 480, 150, 0.1, 0, 8'000'000, true, 240, 108},
      {"small, already low", 70, 60, 0.1, 0, 8'000'000, true, 70, 60},
      {"ratio below 0 clamps to 0", 480, 150, -1.0, 0, 8'000'000, true, 80, 80},
      {"cap below 1500 applies as is", 800, 150, 0.5, 0, 300, true, 300, 150},
      // 2000 × (0.5 + 0.75 × 0.5) = 1750.
      {"cap scaled by the shown size", 3000, 150, 0.5, 0, 2000, true, 1750, 150},
      {"overrun halves", 600, 150, 1.0, 2, 8'000'000, true, 300, 75},
      {"overrun of 1 changes nothing", 600, 150, 1.0, 1, 8'000'000, true, 600, 150},
      {"overrun exactly 3 still sends", 600, 150, 1.0, 3, 8'000'000, true, 200, 50},
      {"overrun above 3 sends nothing", 600, 150, 1.0, 3.5, 8'000'000, false, 0, 0},
  };
  for (const auto& c : cases) {
    TLKTransportStatistics s;
    s.suggestedBitrate = c.suggested;
    s.suggestedThumbBitrate = c.thumb;
    s.uiMaxViewScreenRatio = c.ratio;
    s.maxPermitBitrateExceeded = c.exceeded;
    const auto t = TLKVideoSendTargetsFor(s, c.maxBitrate);
    EXPECT_EQ(t.send, c.send) << c.name;
    // Rates are only compared when sending is allowed.
    if (!c.send) continue;
    EXPECT_EQ(t.mainKbps, c.main) << c.name;
    EXPECT_EQ(t.thumbKbps, c.thumbOut) << c.name;
  }
  // networkReachable 0 blocks sending even with a suggested rate and a high cap.
  TLKTransportStatistics unreachable;
  unreachable.suggestedBitrate = 800;
  unreachable.networkReachable = 0;
  EXPECT_FALSE(TLKVideoSendTargetsFor(unreachable, 8'000'000).send);
}

TEST(TLKVideoSendRatesTest, FrameRateTableAndLossRepair) {
  struct Case {
    int32_t suggested;
    uint16_t mode;
    int32_t bitrate, framerate;
  };
  // Rates of 0 or below give 240 at 15 fps; 1 to 20 are raised to 24 and 21 to 40 to 40; at 150,
  // mode 2 gives 15 fps where mode 1 gives 10; above 240 gives 30 fps.
  const Case cases[] = {{-5, 1, 240, 15},  {0, 1, 240, 15},   {1, 1, 24, 3},      {8, 1, 24, 3},
                        {10, 1, 24, 3},    {11, 1, 24, 5},    {20, 1, 24, 5},     {21, 1, 40, 7},
                        {40, 1, 40, 7},    {41, 1, 41, 10},   {100, 2, 100, 10},  {101, 1, 101, 10},
                        {150, 1, 150, 10}, {150, 2, 150, 15}, {160, 2, 160, 15},  {161, 1, 161, 15},
                        {240, 1, 240, 15}, {241, 1, 241, 30}, {5000, 2, 5000, 30}};
  for (const auto& c : cases) {
    const auto choice = TLKVideoFrameRateFor(c.suggested, c.mode);
    EXPECT_EQ(choice.suggestedBitrate, c.bitrate) << c.suggested;
    EXPECT_EQ(choice.framerate, c.framerate) << c.suggested << " mode " << c.mode;
  }
  // A repair jump of 21 takes 30 fps to 15 and a jump of 45 takes 15 to 10, while a jump of 20 at
  // 30 fps, 30 at 15 fps and 60 at 7 fps keep the rate.
  EXPECT_EQ(TLKVideoFrameRateForRepair(15, 30), 15);
  EXPECT_EQ(TLKVideoFrameRateForRepair(15, 45), 10);
  EXPECT_EQ(TLKVideoFrameRateForRepair(30, 21), 15);
  EXPECT_EQ(TLKVideoFrameRateForRepair(30, 20), 30);
  EXPECT_EQ(TLKVideoFrameRateForRepair(7, 60), 7);
}

}  // namespace
}  // namespace tlk
