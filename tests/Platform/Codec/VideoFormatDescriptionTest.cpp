/*
 * Builds VideoFormatDescription objects from parameter sets that a real encoder writes, then
 * checks the size read back from them and per-index access through the right codec's getter only.
 * It also checks refusal of missing, misordered, truncated, oversized or mislabelled sets and
 * comparison by content. encoderParameterSets runs one frame through a CodecSessionHarness and
 * returns that sample's sets, or an empty list on any failure, which the callers' size assertions
 * report.
 */
#include "Platform/Codec/VideoFormatDescription.h"

#include <gtest/gtest.h>

#include "Platform/Codec/CodecSessionHarness.h"

namespace tlk::codec {
namespace {

using Bytes = std::vector<uint8_t>;

// The parameter sets a real encoder writes for a picture of this size.
std::vector<Bytes> encoderParameterSets(CodecType type, int width, int height) {
  test::CodecSessionHarness harness;
  auto encoder = harness.makeEncoder(type, width, height, 500'000);
  // An empty result on failure lets the caller's size assertion report it instead of indexing into
  // nothing.
  if (!encoder) return {};
  harness.encodeMoving(*encoder, width, height, 0, 1);
  if (harness.encoded.size() != 1 || !harness.encoded[0].sample) return {};
  return harness.encoded[0].sample->formatDescription()->parameterSets();
}

StatusOr<std::shared_ptr<const VideoFormatDescription>> describe(CodecType type,
                                                                 const std::vector<Bytes>& sets,
                                                                 int headerLength = 4) {
  std::vector<std::span<const uint8_t>> spans(sets.begin(), sets.end());
  // headerLength is passed through unchanged; the malformed cases use 3 to check that value is
  // refused.
  return type == CodecType::H264 ? VideoFormatDescription::createFromH264ParameterSets(spans, headerLength)
                                 : VideoFormatDescription::createFromHEVCParameterSets(spans, headerLength);
}

TEST(VideoFormatDescriptionTest, ReadsThePictureSizeFromEncoderParameterSets) {
  struct Case {
    CodecType type;
    int width, height;
    size_t sets;
  };
  // Sizes that are not whole macroblocks or coding blocks exercise the cropping windows.
  const Case cases[] = {
      {CodecType::H264, 640, 480, 2}, {CodecType::H264, 1280, 720, 2}, {CodecType::H264, 180, 96, 2},
      {CodecType::H264, 350, 286, 2}, {CodecType::HEVC, 640, 480, 3},  {CodecType::HEVC, 1280, 720, 3},
      {CodecType::HEVC, 180, 100, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << fourCCString(c.type) << " " << c.width << "x" << c.height);
    auto sets = encoderParameterSets(c.type, c.width, c.height);
    // These encoders give two sets for H.264 and three for HEVC.
    ASSERT_EQ(sets.size(), c.sets);
    auto made = describe(c.type, sets);
    ASSERT_EQ(made.status, kCodecNoErr);
    EXPECT_EQ(made.value->codecType(), c.type);
    EXPECT_EQ(made.value->width(), c.width);
    EXPECT_EQ(made.value->height(), c.height);

    size_t count = 0;
    std::span<const uint8_t> last;
    const bool h264 = c.type == CodecType::H264;
    // query uses the getter matching the case's codec; otherQuery uses the other codec's getter,
    // which must fail.
    auto query = [&](size_t index, std::span<const uint8_t>* set, size_t* n) {
      return h264 ? made.value->getH264ParameterSetAtIndex(index, set, n)
                  : made.value->getHEVCParameterSetAtIndex(index, set, n);
    };
    auto otherQuery = [&](size_t* n) {
      return h264 ? made.value->getHEVCParameterSetAtIndex(0, nullptr, n)
                  : made.value->getH264ParameterSetAtIndex(0, nullptr, n);
    };
    // Asking for the last index returns that set and reports the total number of sets in count.
    ASSERT_EQ(query(c.sets - 1, &last, &count), kCodecNoErr);
    EXPECT_EQ(count, c.sets);
    EXPECT_TRUE(std::equal(last.begin(), last.end(), sets.back().begin(), sets.back().end()));
    // One past the last index is a parameter error; the count pointer may be null.
    EXPECT_EQ(query(c.sets, &last, nullptr), kCodecParameterErr);
    // The other codec's getter fails even at index 0 with a null set pointer.
    EXPECT_EQ(otherQuery(&count), kCodecParameterErr);
  }
}

TEST(VideoFormatDescriptionTest, RefusesMalformedParameterSets) {
  const auto avc = encoderParameterSets(CodecType::H264, 640, 480);
  const auto hevc = encoderParameterSets(CodecType::HEVC, 640, 480);
  ASSERT_EQ(avc.size(), 2u);
  ASSERT_EQ(hevc.size(), 3u);
  // Keeps five bytes of one set and sixteen of the other, cutting each off partway.
  const Bytes truncatedAvcSps(avc[0].begin(), avc[0].begin() + 5);
  const Bytes truncatedHevcSps(hevc[1].begin(), hevc[1].begin() + 16);
  const Bytes oversized = [&] {
    Bytes pps = avc[1];
    // 70,000 bytes is more than any 16-bit length field can hold.
    pps.resize(70'000, 0x55);
    return pps;
  }();

  struct Case {
    const char* name;
    CodecType type;
    std::vector<Bytes> sets;
    int headerLength;
  };
  const Case cases[] = {
      {"h264 sps alone", CodecType::H264, {avc[0]}, 4},
      {"h264 pps before sps", CodecType::H264, {avc[1], avc[0]}, 4},
      {"h264 truncated sps", CodecType::H264, {truncatedAvcSps, avc[1]}, 4},
      {"h264 empty pps", CodecType::H264, {avc[0], {}}, 4},
      {"h264 set too long for a record", CodecType::H264, {avc[0], oversized}, 4},
      {"h264 three-byte lengths", CodecType::H264, {avc[0], avc[1]}, 3},
      {"h264 sets given as hevc", CodecType::HEVC, {avc[0], avc[1], avc[1]}, 4},
      {"hevc without vps", CodecType::HEVC, {hevc[1], hevc[2]}, 4},
      {"hevc without pps", CodecType::HEVC, {hevc[0], hevc[1], hevc[1]}, 4},
      {"hevc truncated sps", CodecType::HEVC, {hevc[0], truncatedHevcSps, hevc[2]}, 4},
      {"hevc slice among sets", CodecType::HEVC, {hevc[0], hevc[1], hevc[2], {0x02, 0x01, 0xAA}}, 4},
  };
  for (const auto& c : cases) {
    // Every case must fail with kCodecParameterErr specifically, not just any error.
    EXPECT_EQ(describe(c.type, c.sets, c.headerLength).status, kCodecParameterErr) << c.name;
  }
}

TEST(VideoFormatDescriptionTest, ParameterSetsCompareEqualOnlyWhenIdentical) {
  const auto small = encoderParameterSets(CodecType::H264, 320, 240);
  const auto large = encoderParameterSets(CodecType::H264, 640, 480);
  // a and b are separate objects made from the same bytes, and c comes from a larger picture's
  // sets, so equality has to be by content.
  auto a = describe(CodecType::H264, small).value;
  auto b = describe(CodecType::H264, small).value;
  auto c = describe(CodecType::H264, large).value;
  ASSERT_TRUE(a && b && c);
  EXPECT_TRUE(a->hasSameParameterSets(*b));
  EXPECT_FALSE(a->hasSameParameterSets(*c));
}

}  // namespace
}  // namespace tlk::codec
