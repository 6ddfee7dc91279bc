/*
 * Pins the wire format and flag rules of TLKAudioFrameContext and the mean-to-index table of
 * TLKAudioVolume. A context is one attribute byte plus a 16-bit extension. In the attribute byte,
 * 0x80 marks the extension and the duration bits select 5, 10, 20 or 40 ms. The low four bits of
 * the extension hold the volume. Tests build contexts with setters, serialise them with toData and
 * parse them with initWithData, then check the bytes, the getters and the warnings caught from the
 * logger passed in.
 */
#include "Audio/TLKAudioFrameContext.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "Audio/TLKAudioVolume.h"
#include "Support/LogCapture.h"
#include "Transport/TLKLog.h"

namespace tlk {
namespace {

using ::testing::ElementsAre;

// The fixture's logger is handed to setVolume and initWithData so that LogCapture can check the
// warnings they emit.
class AudioContextTest : public ::testing::Test {
 protected:
  TLKLogger logger;
  test::LogCapture log{logger};
};

// A fresh context is 0x80: the extension bit is set and the duration bits are zero, which read as
// 20 ms. Setting the 5 ms flag and volume 9 gives 0xB0, which is 0x80 | 0x30, and a last byte of
// 9.
TEST_F(AudioContextTest, FreshContextHasExtensionAnd20ms) {
  TLKAudioFrameContext c;
  EXPECT_THAT(c.toData(), ElementsAre(0x80, 0x00, 0x00));
  EXPECT_TRUE(c.hasExtContext());
  EXPECT_TRUE(c.isFrameMs20());
  EXPECT_EQ(c.volume(), 0);

  c.setFlag(TLKAudioFrameMs5);
  ASSERT_TRUE(c.setVolume(9, logger));
  EXPECT_THAT(c.toData(), ElementsAre(0xB0, 0x00, 0x09));
  EXPECT_TRUE(c.isFrameMs5());
}

// setFlag clears the old duration bits before setting new ones. So 40 ms then 10 ms leaves 0x10,
// not 0x20 | 0x10 = 0x30, which would read as 5 ms.
TEST_F(AudioContextTest, DurationFlagReplacesThePreviousDuration) {
  const struct {
    uint8_t first, second;
    bool ms5, ms10, ms20, ms40;
  } cases[] = {
      {TLKAudioFrameMs40, TLKAudioFrameMs10, false, true, false, false},  // not 0x30 (5 ms)
      {TLKAudioFrameMs5, TLKAudioFrameMs20, false, false, true, false},
      {TLKAudioFrameMs10, TLKAudioFrameMs40, false, false, false, true},
      {TLKAudioFrameMs20, TLKAudioFrameMs5, true, false, false, false},
  };
  for (const auto& c : cases) {
    TLKAudioFrameContext ctx;
    // Clearing the attribute first drops the fresh context's extension bit, so attribute() equals
    // the second flag alone.
    ctx.setAttribute(0);
    ctx.setFlag(c.first);
    ctx.setFlag(c.second);
    EXPECT_EQ(ctx.attribute(), c.second) << int(c.first) << "->" << int(c.second);
    // Exactly one duration holds.
    EXPECT_EQ(ctx.isFrameMs5() + ctx.isFrameMs10() + ctx.isFrameMs20() + ctx.isFrameMs40(), 1);
    EXPECT_EQ(ctx.isFrameMs5(), c.ms5);
    EXPECT_EQ(ctx.isFrameMs10(), c.ms10);
    EXPECT_EQ(ctx.isFrameMs20(), c.ms20);
    EXPECT_EQ(ctx.isFrameMs40(), c.ms40);
  }
  TLKAudioFrameContext ctx;
  ctx.setAttribute(TLKAudioFrameMs10);
  ctx.setFlag(TLKAudioFrameHasExtContext);  // not a duration: OR-ed in, duration kept
  // 0x90 is 10 ms (0x10) with the extension bit (0x80) added.
  EXPECT_EQ(ctx.attribute(), 0x90);
}

// Without the extension bit only the first byte is read, later bytes are ignored and volume reads
// -1. With the bit, the data must be exactly three bytes, the last two a big-endian extension:
// 0x12 0x34 gives 0x1234 and volume 4 from its low nibble. Any other size fails with one warning
// that names the size.
TEST_F(AudioContextTest, ParsesWireBytes) {
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    bool parses;
    uint8_t attribute;
    uint16_t attributeExt;
    int32_t volume;
  } cases[] = {
      {"one byte without extension, 40 ms", {0x20}, true, 0x20, 0, -1},
      {"extra bytes ignored without extension", {0x10, 0xFF, 0xFF, 0xFF}, true, 0x10, 0, -1},
      {"extension big-endian", {0x80, 0x12, 0x34}, true, 0x80, 0x1234, 4},
      {"extension, 5 ms, volume 15", {0xB0, 0x00, 0x0F}, true, 0xB0, 0x000F, 15},
      {"extension too short", {0x80, 0x00}, false, 0, 0, 0},
      {"extension too long", {0x80, 0x00, 0x01, 0x02}, false, 0, 0, 0},
      {"extension alone", {0x80}, false, 0, 0, 0},
      {"empty", {}, false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    log.clear();
    const auto ctx = TLKAudioFrameContext::initWithData(c.bytes, logger);
    ASSERT_EQ(ctx.has_value(), c.parses) << c.name;
    if (!c.parses) {
      EXPECT_THAT(
          log.texts(TLKLogLevelWarning),
          ElementsAre("audio context data size " + std::to_string(c.bytes.size()) + " is not correct."))
          << c.name;
      continue;
    }
    EXPECT_EQ(ctx->attribute(), c.attribute) << c.name;
    EXPECT_EQ(ctx->attributeExt(), c.attributeExt) << c.name;
    EXPECT_EQ(ctx->volume(), c.volume) << c.name;
    // A successful parse logs nothing at all.
    EXPECT_TRUE(log.lines().empty()) << c.name;
  }
}

// toData writes the extension bytes even when the extension bit is clear, so a plain context still
// yields three bytes. Its volume() still returns -1.
TEST_F(AudioContextTest, ToDataRoundTripsAndAlwaysWritesThreeBytes) {
  TLKAudioFrameContext ext;
  ext.setFlag(TLKAudioFrameMs40);
  ext.setAttributeExt(0xABC7);
  EXPECT_EQ(TLKAudioFrameContext::initWithData(ext.toData(), logger), ext);

  TLKAudioFrameContext plain;
  plain.setAttribute(TLKAudioFrameMs10);
  plain.setAttributeExt(0x0102);
  EXPECT_THAT(plain.toData(), ElementsAre(0x10, 0x01, 0x02));
  EXPECT_EQ(plain.volume(), -1);
}

// setVolume rewrites only the low four bits of the extension: 0xFFF3 becomes 0xFFF0 for 0 and
// 0xFFFF for 15. Values outside 0..15 are refused with a warning and leave the stored volume as it
// was.
TEST_F(AudioContextTest, SetVolumeKeepsOtherBitsAndRefusesOutOfRange) {
  TLKAudioFrameContext c;
  c.setAttributeExt(0xFFF3);
  ASSERT_TRUE(c.setVolume(0, logger));
  EXPECT_EQ(c.attributeExt(), 0xFFF0);
  ASSERT_TRUE(c.setVolume(15, logger));
  EXPECT_EQ(c.attributeExt(), 0xFFFF);

  c.setVolume(7, logger);
  for (int32_t bad : {16, -1, 1000, INT32_MIN}) {
    log.clear();
    EXPECT_FALSE(c.setVolume(bad, logger)) << bad;
    EXPECT_EQ(c.volume(), 7) << bad;
    EXPECT_TRUE(log.has(TLKLogLevelWarning, "incorrent volume value, should between 0-15")) << bad;
  }
}

// The index is the highest one whose level is at or below the mean: 450 lies between level 370
// (index 9) and 460 (index 10), so it gets 9. Negative means give 0, and anything from 1200 up
// gives 15. LevelOf maps 0..15 back to its level and returns nullopt outside that range.
TEST(AudioVolumeTest, IndexIsFirstThresholdAboveTheMeanAndMapsBackToItsLevel) {
  const struct {
    int32_t mean, index, level;
  } cases[] = {
      {0, 0, 0},      {9, 0, 0},        {10, 1, 10},      {19, 1, 10},       {20, 2, 20}, {450, 9, 370},
      {460, 10, 460}, {1199, 14, 1000}, {1200, 15, 1200}, {32767, 15, 1200}, {-5, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TLKAudioVolumeIndexOf(c.mean), c.index) << c.mean;
    EXPECT_EQ(TLKAudioVolumeLevelOf(c.index), c.level) << c.mean;
  }
  EXPECT_EQ(TLKAudioVolumeLevelOf(16), std::nullopt);
  EXPECT_EQ(TLKAudioVolumeLevelOf(-1), std::nullopt);
}

}  // namespace
}  // namespace tlk
