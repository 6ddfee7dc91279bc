/*
 * Checks the conversion from start-code framing to 4-byte big-endian length fields, and the
 * checker that reports the offset of the first bad length field. The cases cover 4- and 3-byte
 * codes, codes in the last four bytes kept as data, empty units, and lengths that do not fit.
 */
#include "Video/TLKNaluFrame.h"

#include <gtest/gtest.h>

namespace tlk {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(TLKNaluFrameTest, StartCodesBecomeLengthFields) {
  struct Case {
    const char* name;
    Bytes frame;
    Bytes converted;
  };
  const Case cases[] = {
      {"sps, pps, idr with both code lengths",
       {0, 0, 0, 1, 0x67, 0xA1, 0xA2, 0, 0, 1, 0x68, 0xB1, 0, 0, 0, 1, 0x65, 0xC1, 0xC2, 0xC3},
       {0, 0, 0, 3, 0x67, 0xA1, 0xA2, 0, 0, 0, 2, 0x68, 0xB1, 0, 0, 0, 4, 0x65, 0xC1, 0xC2, 0xC3}},
      {"eight bytes or less is one unit", {0, 0, 0, 1, 0x41, 0, 0, 1}, {0, 0, 0, 4, 0x41, 0, 0, 1}},
      {"code in the last four bytes is data",
       {0, 0, 0, 1, 0x41, 9, 9, 9, 0, 0, 1, 5},
       {0, 0, 0, 8, 0x41, 9, 9, 9, 0, 0, 1, 5}},
      {"adjacent codes give an empty unit",
       {0, 0, 0, 1, 0, 0, 1, 0x41, 7, 7, 7},
       {0, 0, 0, 0, 0, 0, 0, 4, 0x41, 7, 7, 7}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lengthPrefixedFromStartCodes(c.frame), c.converted) << c.name;
  }
}

// Each 3-byte code becomes a 4-byte field, so each of the 40 units adds one byte.
TEST(TLKNaluFrameTest, ManyShortStartCodesGrowTheFrameBeyondTenBytes) {
  // 40 two-byte units behind 3-byte codes: the converted frame is 40 bytes longer than the input.
  Bytes frame = {0, 0, 0, 1, 0x41, 0x11};
  for (int i = 0; i < 40; ++i) frame.insert(frame.end(), {0, 0, 1, 0x41, uint8_t(i + 1)});
  const Bytes converted = lengthPrefixedFromStartCodes(frame);
  ASSERT_EQ(converted.size(), frame.size() + 40);
  EXPECT_EQ(firstBadNaluLength(converted), std::nullopt);
  size_t pos = 0;
  // Every unit is 6 bytes: a length field of 2, then two data bytes, the second of which is 0x11
  // for unit 0 and the unit's index after that.
  for (int unit = 0; unit <= 40; ++unit) {
    ASSERT_EQ(readUInt32BE(converted, pos), 2u) << "unit " << unit;
    EXPECT_EQ(converted[pos + 5], unit == 0 ? 0x11 : unit);
    pos += 6;
  }
}

// The result is the offset of the offending length field, or nullopt when every field fits. For
// example, "past the end" fails at 5 because that field claims 3 bytes where only 2 follow.
TEST(TLKNaluFrameTest, FindsTheFirstBadLength) {
  struct Case {
    const char* name;
    Bytes units;
    std::optional<size_t> bad;
  };
  const Case cases[] = {
      {"two good units", {0, 0, 0, 1, 0x41, 0, 0, 0, 2, 0x41, 3}, std::nullopt},
      {"zero length", {0, 0, 0, 1, 0x41, 0, 0, 0, 0}, 5},
      {"past the end", {0, 0, 0, 1, 0x41, 0, 0, 0, 3, 0x41, 3}, 5},
      {"length field cut short", {0, 0, 0, 1, 0x41, 0, 0}, 5},
      {"length near 2^32", {0xFF, 0xFF, 0xFF, 0xFE, 0x41}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(firstBadNaluLength(c.units), c.bad) << c.name;
  }
}

}  // namespace
}  // namespace tlk
