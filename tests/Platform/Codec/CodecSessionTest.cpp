/*
 * Runs each encode/decode property once for H.264 and once for HEVC through CodecSessionHarness,
 * reading results from its encoded and decoded vectors. The checks cover one packet per frame,
 * length-prefixed picture data without in-band parameter sets, full-range levels kept across
 * scaling and format conversion, key frames forced or caused by rate changes keeping the same
 * parameter sets, and refusal of unsupported or bad settings. Factory tests then check which
 * sizes, codecs and parameter sets make session creation fail.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Platform/Codec/CodecSessionHarness.h"

namespace tlk::codec {
namespace {

using test::CodecSessionHarness;
using test::lumaPsnr;
using test::makeMovingPicture;

// Walks the 4-byte length fields; true when they tile the data exactly and no unit is a parameter set.
bool isLengthPrefixedPictureData(CodecType type, std::span<const uint8_t> data) {
  size_t pos = 0;
  while (pos < data.size()) {
    // Fewer than five bytes left cannot hold a 4-byte length plus the one-byte unit header read
    // below, so a trailing fragment fails.
    if (data.size() - pos < 5) return false;
    // Big-endian: the bytes 00 00 01 2C give a length of 300.
    const size_t length = (size_t(data[pos]) << 24) | (size_t(data[pos + 1]) << 16) |
                          (size_t(data[pos + 2]) << 8) | data[pos + 3];
    // A zero length, or one running past the end, means the fields do not tile the data exactly.
    if (length == 0 || length > data.size() - pos - 4) return false;
    const uint8_t header = data[pos + 4];
    // H.264 takes the type from the low five bits of the header byte, HEVC from bits 1 to 6; for
    // example an HEVC header of 0x40 gives (0x40 >> 1) & 0x3F = 32, which counts as a parameter
    // set.
    const bool parameterSet = type == CodecType::H264
                                  ? ((header & 0x1F) == 7 || (header & 0x1F) == 8)
                                  : (((header >> 1) & 0x3F) >= 32 && ((header >> 1) & 0x3F) <= 34);
    if (parameterSet) return false;
    pos += 4 + length;
  }
  return true;
}

// Fills the luma plane with one value and chroma with neutral 128; the memsets cover bytes per row
// times rows, so row padding is written too.
std::shared_ptr<PixelBuffer> flatPicture(int width, int height, uint8_t luma) {
  auto picture = PixelBuffer::create(width, height, PixelFormat::NV12FullRange);
  std::memset(picture->baseAddressOfPlane(0), luma, picture->bytesPerRowOfPlane(0) * size_t(height));
  std::memset(picture->baseAddressOfPlane(1), 128,
              picture->bytesPerRowOfPlane(1) * size_t(picture->heightOfPlane(1)));
  return picture;
}

class CodecSessionTest : public testing::TestWithParam<CodecType> {
 protected:
  CodecSessionHarness harness;
};

TEST_P(CodecSessionTest, EncodesOnePacketPerFrameAndDecodesItBack) {
  constexpr int kWidth = 640, kHeight = 480, kFrames = 30;
  auto encoder = harness.makeEncoder(GetParam(), kWidth, kHeight, 1'200'000);
  ASSERT_NE(encoder, nullptr);
  harness.encodeMoving(*encoder, kWidth, kHeight, 0, kFrames);
  // The count is checked straight after encoding with no flush, so each encodeFrame must deliver
  // its packet before returning.
  ASSERT_EQ(harness.encoded.size(), size_t(kFrames));

  std::unique_ptr<DecompressionSession> decoder;
  for (int i = 0; i < kFrames; ++i) {
    const auto& out = harness.encoded[size_t(i)];
    ASSERT_EQ(out.status, kCodecNoErr);
    ASSERT_TRUE(out.sample && out.sample->dataIsReady());
    // No key frame is forced, so only frame 0 may be independent.
    EXPECT_EQ(out.sample->dependsOnOthers(), i != 0) << "frame " << i;
    EXPECT_EQ(out.sample->presentationTimeStamp().value, i);
    EXPECT_TRUE(isLengthPrefixedPictureData(GetParam(), out.sample->dataBuffer()->dataPointer()))
        << "frame " << i;
    // The decoder is built once from the first sample's description and reused for all thirty
    // samples.
    if (!decoder) decoder = harness.makeDecoder(out.sample->formatDescription());
    ASSERT_NE(decoder, nullptr);
    ASSERT_EQ(decoder->decodeFrame(*out.sample, nullptr), kCodecNoErr);
  }
  // Decoding is not flushed either, so each sample must yield its picture at once.
  ASSERT_EQ(harness.decoded.size(), size_t(kFrames));
  for (int i = 0; i < kFrames; ++i) {
    const auto& picture = *harness.decoded[size_t(i)];
    ASSERT_EQ(picture.pixelFormat(), PixelFormat::NV12FullRange);
    ASSERT_EQ(picture.width(), kWidth);
    ASSERT_EQ(picture.height(), kHeight);
    // Each decoded picture is compared with a freshly rebuilt source frame i, which relies on
    // decode order matching presentation order.
    EXPECT_GT(lumaPsnr(*makeMovingPicture(kWidth, kHeight, i), picture), 30.0) << "frame " << i;
  }
}

TEST_P(CodecSessionTest, KeepsFullRangeLevelsAndScalesOtherSizesAndFormats) {
  auto encoder = harness.makeEncoder(GetParam(), 320, 240, 800'000);
  ASSERT_NE(encoder, nullptr);
  // A 160x120 BGRA input differs from the 320x240 session in both size and format, so the encoder
  // has to scale and convert it.
  auto bgra = PixelBuffer::create(160, 120, PixelFormat::BGRA);
  std::memset(bgra->data(), 200, bgra->dataSize());  // grey 200 with alpha 200
  const std::shared_ptr<PixelBuffer> inputs[] = {flatPicture(320, 240, 0), flatPicture(320, 240, 255),
                                                 flatPicture(640, 480, 40), bgra};
  // Centre luma expected per input: the extremes 0 and 255 must not be squeezed into a narrower
  // range, and grey BGRA 200 should give luma near 200.
  const int expectedLuma[] = {0, 255, 40, 200};
  for (size_t i = 0; i < std::size(inputs); ++i) {
    // The fourth argument forces every one of these frames to be a key frame.
    ASSERT_EQ(encoder->encodeFrame(inputs[i], {int64_t(i), 30}, {1, 30}, true, nullptr), kCodecNoErr);
  }
  ASSERT_EQ(harness.encoded.size(), std::size(inputs));
  auto decoder = harness.makeDecoder(harness.encoded[0].sample->formatDescription());
  ASSERT_NE(decoder, nullptr);
  for (const auto& out : harness.encoded) {
    ASSERT_EQ(decoder->decodeFrame(*out.sample, nullptr), kCodecNoErr);
  }
  ASSERT_EQ(harness.decoded.size(), std::size(inputs));
  for (size_t i = 0; i < std::size(inputs); ++i) {
    const auto& picture = *harness.decoded[i];
    EXPECT_EQ(picture.width(), 320);
    EXPECT_EQ(picture.height(), 240);
    // Row 120, column 160 is the centre of the output, which stays 320x240 whatever size went in.
    const uint8_t centre = picture.baseAddressOfPlane(0)[120 * picture.bytesPerRowOfPlane(0) + 160];
    EXPECT_NEAR(centre, expectedLuma[i], 3) << "input " << i;
  }
}

TEST_P(CodecSessionTest, ForcedKeyFramesAndRateChangesRestartWithTheSameParameterSets) {
  auto encoder = harness.makeEncoder(GetParam(), 320, 240, 300'000);
  ASSERT_NE(encoder, nullptr);
  for (int i = 0; i < 12; ++i) {
    // The rate changes just before frame 8, while frame 4 is forced as a key frame by the fourth
    // argument below.
    if (i == 8) {
      ASSERT_EQ(encoder->setAverageBitRate(2'400'000), kCodecNoErr);
    }
    ASSERT_EQ(encoder->encodeFrame(makeMovingPicture(320, 240, i), {i, 30}, {1, 30}, i == 4, nullptr),
              kCodecNoErr);
  }
  ASSERT_EQ(harness.encoded.size(), 12u);
  for (int i = 0; i < 12; ++i) {
    // Frame 0 starts the stream, frame 4 is forced, and frame 8 follows the rate change; every
    // other frame must depend on others.
    const bool key = i == 0 || i == 4 || i == 8;
    EXPECT_EQ(harness.encoded[size_t(i)].sample->dependsOnOthers(), !key) << "frame " << i;
  }
  const auto& first = *harness.encoded[0].sample->formatDescription();
  // The restart after the rate change must keep the same parameter sets, which is why one decoder
  // built from frame 0 can take all twelve samples.
  EXPECT_TRUE(first.hasSameParameterSets(*harness.encoded[8].sample->formatDescription()));
  // Every frame decodes with the first description's decoder.
  auto decoder = harness.makeDecoder(harness.encoded[0].sample->formatDescription());
  ASSERT_NE(decoder, nullptr);
  for (const auto& out : harness.encoded) {
    EXPECT_EQ(decoder->decodeFrame(*out.sample, nullptr), kCodecNoErr);
  }
  EXPECT_EQ(harness.decoded.size(), 12u);
}

TEST_P(CodecSessionTest, RefusesWhatItCannotDo) {
  auto encoder = harness.makeEncoder(GetParam(), 320, 240, 300'000);
  ASSERT_NE(encoder, nullptr);
  const bool h264 = GetParam() == CodecType::H264;
  // Reordering can only be switched off; asking for it is reported as unsupported.
  EXPECT_EQ(encoder->setAllowFrameReordering(true), kCodecUnsupportedErr);
  EXPECT_EQ(encoder->setAllowFrameReordering(false), kCodecNoErr);
  // Each codec refuses the other codec's profile.
  EXPECT_EQ(
      encoder->setProfileLevel(h264 ? ProfileLevel::HEVCMainAutoLevel : ProfileLevel::H264HighAutoLevel),
      kCodecUnsupportedErr);
  EXPECT_EQ(encoder->setH264EntropyMode(H264EntropyMode::CABAC), h264 ? kCodecNoErr : kCodecUnsupportedErr);
  EXPECT_EQ(encoder->setExpectedFrameRate(0), kCodecParameterErr);
  EXPECT_EQ(encoder->setAverageBitRate(0), kCodecParameterErr);
  // A rate limit whose second value is zero is refused, like a zero frame rate or bit rate.
  const DataRateLimit badLimit[] = {{1000, 0}};
  EXPECT_EQ(encoder->setDataRateLimits(badLimit), kCodecParameterErr);
  // The refused settings leave the encoder usable: it still produces two samples.
  harness.encodeMoving(*encoder, 320, 240, 0, 2);
  ASSERT_EQ(harness.encoded.size(), 2u);

  // A decoder takes only samples of the parameter sets it was built for.
  CodecSessionHarness other;
  // A second harness yields a 160x120 stream whose description differs from the 320x240 one this
  // decoder is built for.
  auto otherEncoder = other.makeEncoder(GetParam(), 160, 120, 300'000);
  other.encodeMoving(*otherEncoder, 160, 120, 0, 1);
  auto decoder = harness.makeDecoder(harness.encoded[0].sample->formatDescription());
  ASSERT_NE(decoder, nullptr);
  EXPECT_TRUE(decoder->canAcceptFormatDescription(*harness.encoded[1].sample->formatDescription()));
  EXPECT_FALSE(decoder->canAcceptFormatDescription(*other.encoded[0].sample->formatDescription()));
  // A sample of a description the decoder cannot accept is refused with kCodecParameterErr rather
  // than decoded.
  EXPECT_EQ(decoder->decodeFrame(*other.encoded[0].sample, nullptr), kCodecParameterErr);

  // After invalidate each session refuses further work with kCodecInvalidSessionErr.
  encoder->invalidate();
  EXPECT_EQ(encoder->encodeFrame(makeMovingPicture(320, 240, 2), {2, 30}, {1, 30}, false, nullptr),
            kCodecInvalidSessionErr);
  decoder->invalidate();
  EXPECT_EQ(decoder->decodeFrame(*harness.encoded[0].sample, nullptr), kCodecInvalidSessionErr);
}

// The name generator gives readable suffixes, such as CodecSessionTest.RefusesWhatItCannotDo/HEVC.
INSTANTIATE_TEST_SUITE_P(Codecs, CodecSessionTest, testing::Values(CodecType::H264, CodecType::HEVC),
                         [](const auto& info) { return info.param == CodecType::H264 ? "H264" : "HEVC"; });

TEST(CodecFactoryTest, EncoderCreationFailsForSizesTheEncoderRefuses) {
  CodecSessionHarness harness;
  // Only creation status matters here; the callback does nothing.
  auto noop = [](Status, uint32_t, auto, auto) {};
  // libx265 needs at least one coding tree block each way; libx264 takes any even size.
  EXPECT_NE(harness.factory.createCompressionSession(180, 8, CodecType::HEVC, noop).status, kCodecNoErr);
  // The same 180x8 size passes with H.264, so the HEVC failure comes from that encoder, while a
  // zero height is its own kCodecParameterErr.
  EXPECT_EQ(harness.factory.createCompressionSession(180, 8, CodecType::H264, noop).status, kCodecNoErr);
  EXPECT_EQ(harness.factory.createCompressionSession(180, 0, CodecType::H264, noop).status,
            kCodecParameterErr);
  EXPECT_EQ(harness.factory.createCompressionSession(64, 64, CodecType::None, noop).status,
            kCodecNoEncoderErr);
  // Support queries use the same status codes as creation, with kCodecNoEncoderErr for
  // CodecType::None.
  EXPECT_EQ(harness.factory.isEncoderSupported(CodecType::HEVC, 3840, 2160), kCodecNoErr);
  EXPECT_EQ(harness.factory.isEncoderSupported(CodecType::None, 3840, 2160), kCodecNoEncoderErr);
}

TEST(CodecFactoryTest, DecoderCreationFailsForParameterSetsTheDecoderCannotUse) {
  CodecSessionHarness harness;
  auto encoder = harness.makeEncoder(CodecType::H264, 320, 240, 300'000);
  harness.encodeMoving(*encoder, 320, 240, 0, 1);
  // Starts from the real SPS and PPS of an encoded frame so that only the replaced PPS is wrong.
  auto sets = harness.encoded.at(0).sample->formatDescription()->parameterSets();
  // A PPS naming a sequence parameter set that does not exist.
  sets[1] = {0x68, 0x8F, 0xFF, 0xFF, 0xFF};
  std::vector<std::span<const uint8_t>> spans(sets.begin(), sets.end());
  // The description is still built from the altered sets, so the failure checked below has to come
  // from decoder creation.
  auto format = VideoFormatDescription::createFromH264ParameterSets(spans, 4);
  ASSERT_EQ(format.status, kCodecNoErr);
  auto noop = [](Status, uint32_t, auto, auto) {};
  EXPECT_NE(
      harness.factory.createDecompressionSession(format.value, PixelFormat::NV12FullRange, true, noop).status,
      kCodecNoErr);
  // Asking for BGRA output is a separate refusal, reported as kCodecUnsupportedErr.
  EXPECT_EQ(harness.factory.createDecompressionSession(format.value, PixelFormat::BGRA, true, noop).status,
            kCodecUnsupportedErr);
}

}  // namespace
}  // namespace tlk::codec
