/*
 * Checks the six-byte video frame context. Attribute, audio sequence id and timestamp must
 * round-trip through toData and initWithData as three big-endian 16-bit fields. Any other length
 * is refused with one warning. It also checks how setFlag and the bit readers treat the attribute
 * word.
 */
#include "Video/TLKVideoFrameContext.h"

#include <gtest/gtest.h>

#include "Support/LogCapture.h"
#include "Transport/TLKLog.h"

namespace tlk {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(TLKVideoFrameContextTest, SerialisesSixBigEndianBytesAndParsesThemBack) {
  struct Case {
    uint16_t attribute;
    int16_t audioSeqId;
    int16_t timestamp;
    Bytes wire;
  };
  // Signed fields go out as two's complement: -2 becomes FF FE, -32768 becomes 80 00, and 1000 is
  // 03 E8.
  const Case cases[] = {
      {0, 0, 0, {0, 0, 0, 0, 0, 0}},
      {0x0123, -2, 1000, {0x01, 0x23, 0xFF, 0xFE, 0x03, 0xE8}},
      {0xFFFF, -32768, 32767, {0xFF, 0xFF, 0x80, 0x00, 0x7F, 0xFF}},  // reserved bits are kept
  };
  TLKLogger logger;
  for (const auto& c : cases) {
    TLKVideoFrameContext context;
    context.setAttribute(c.attribute);
    context.setAudioSeqId(c.audioSeqId);
    context.setTimestamp(c.timestamp);
    context.setForLocalPreview(true);
    EXPECT_EQ(context.toData(), c.wire);
    auto parsed = TLKVideoFrameContext::initWithData(c.wire, logger);
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(parsed->attribute(), c.attribute);
    EXPECT_EQ(parsed->audioSeqId(), c.audioSeqId);
    EXPECT_EQ(parsed->timestamp(), c.timestamp);
    // forLocalPreview was set before toData but parses back false, so it is not carried in the six
    // bytes.
    EXPECT_FALSE(parsed->forLocalPreview());
  }
  // A context that was never set serialises to six zero bytes.
  EXPECT_EQ(TLKVideoFrameContext().toData(), Bytes(6, 0));
}

TEST(TLKVideoFrameContextTest, RefusesHeadersThatAreNotSixBytesWithOneWarning) {
  TLKLogger logger;
  // Empty, short and long inputs all give nullptr; a fresh LogCapture per size proves exactly one
  // warning each.
  for (size_t size : {0, 5, 7, 12}) {
    test::LogCapture log(logger);
    EXPECT_EQ(TLKVideoFrameContext::initWithData(Bytes(size, 1), logger), nullptr);
    EXPECT_EQ(
        log.texts(TLKLogLevelWarning),
        std::vector<std::string>{"video context data size " + std::to_string(size) + " is not correct."});
  }
}

TEST(TLKVideoFrameContextTest, SetFlagReplacesOrientationFieldsAndAddsSingleFlags) {
  struct Case {
    uint16_t before;
    uint16_t flag;
    uint16_t after;
  };
  // Flags 0 and 16 fall in the 0x18 device-orientation field and 32 and 64 in the 0x60 camera
  // field, where setFlag replaces the field (0x0062 with 64 gives 0x0042); other flags are ORed
  // in, so setting 1 twice keeps 0x0001.
  const Case cases[] = {
      {0x0108, 16, 0x0010},                        // device orientation replaced, reserved bits cleared
      {0x0062, 64, 0x0042},                        // camera orientation replaced
      {0x0042, 128, 0x00C2}, {0x0018, 0, 0x0000},  // portrait clears an earlier device orientation
      {0x0060, 32, 0x0020},  {0x0000, 1, 0x0001}, {0x0001, 1, 0x0001},  // single flags are only ever set
      {0x0003, 4, 0x0007},
  };
  for (const auto& c : cases) {
    TLKVideoFrameContext context;
    context.setAttribute(c.before);
    context.setFlag(c.flag);
    EXPECT_EQ(context.attribute(), c.after)
        << std::hex << "0x" << c.before << " setFlag " << std::dec << c.flag;
  }
}

TEST(TLKVideoFrameContextTest, ReadersReturnBitsInPlace) {
  TLKVideoFrameContext context;
  context.setAttribute(0x00FF);
  EXPECT_EQ(context.isIFrame(), 1);
  EXPECT_EQ(context.isFrontCamera(), 1);
  EXPECT_EQ(context.isMirrored(), 1);
  EXPECT_EQ(context.deviceOrientation(), 24);  // code 3, not shifted down
  EXPECT_EQ(context.cameraOrientation(), 96);
  EXPECT_EQ(context.flagNotRenderToScreen(), 1);
  // 0x0048 has the low bits and bit 0x80 clear, so isIFrame and flagNotRenderToScreen read 0 while
  // the fields read 8 and 64.
  context.setAttribute(0x0008 | 0x0040);
  EXPECT_EQ(context.isIFrame(), 0);
  EXPECT_EQ(context.deviceOrientation(), 8);
  EXPECT_EQ(context.cameraOrientation(), 64);
  EXPECT_EQ(context.flagNotRenderToScreen(), 0);
}

}  // namespace
}  // namespace tlk
