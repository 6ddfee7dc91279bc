// Moving pictures through a sending and a receiving codec: quality, framing, sizes, rates and key frames.
#include <gtest/gtest.h>

#include "Video/H265TestSupport.h"
#include "Video/TLKNaluFrame.h"

namespace tlk::test {
namespace {

using codec::CodecType;
using Frame = RecordingH265Delegate::Frame;

// Uses the shared H.265 fixture as it is. Each test makes its own encoders and decoders.
class TLKH265RoundTripTest : public H265Fixture {};

TEST_F(TLKH265RoundTripTest, DecodesAboveThirtyDecibelsInBothFramings) {
  struct Case {
    CodecType type;
    int width, height;
    int64_t preset;
    // These match the caps that TLKClampAverageBitRate gives presets 4 and 5. Both widths stay
    // unscaled at them: 640 is narrower than the 720 step, and 1280x720 is kept whole at
    // 2,400,000.
    uint32_t bitRate;  // the preset's cap
  };
  const Case cases[] = {
      {CodecType::H264, 640, 480, 4, 1'200'000},
      {CodecType::H264, 1280, 720, 5, 2'400'000},
      {CodecType::HEVC, 640, 480, 4, 1'200'000},
      {CodecType::HEVC, 1280, 720, 5, 2'400'000},
  };
  constexpr int kFrames = 30;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << codec::fourCCString(c.type) << " " << c.width << "x" << c.height);
    Codec encoder = makeEncoder(c.type, c.bitRate, c.preset);
    encodeFrames(encoder, c.width, c.height, 0, kFrames);
    EXPECT_EQ(encoder.h265->codecEnc(), c.type);
    ASSERT_EQ(encoder.out->formats.size(), 1u);
    EXPECT_EQ(encoder.out->formats[0].size(), (TLKVideoSize{double(c.width), double(c.height)}));
    const auto& sent = encoder.out->encoded;
    ASSERT_EQ(sent.size(), size_t(kFrames));
    // Only frame 0 may be a key frame, so the other 29 are predicted frames.
    for (int i = 0; i < kFrames; ++i) EXPECT_EQ(sent[size_t(i)].context->isIFrame(), i == 0 ? 1 : 0) << i;

    // Each stream is decoded twice: once as sent, and once converted to start-code framing.
    for (bool startCodes : {false, true}) {
      SCOPED_TRACE(startCodes ? "start codes" : "length prefixed");
      Codec decoder = makeCodec(1);
      for (const auto& frame : sent) {
        const auto bytes = startCodes ? toStartCodes(frame.bytes) : frame.bytes;
        // The context goes through toData and initWithData, so the decoder reads the key flag from
        // serialized form.
        decoder.h265->decode(bytes, TLKVideoFrameContext::initWithData(frame.context->toData(), logger));
      }
      EXPECT_EQ(decoder.h265->codecDec(), c.type);
      const auto& decoded = decoder.out->decoded;
      ASSERT_EQ(decoded.size(), size_t(kFrames));
      // 99 dB is only a starting ceiling. Any real frame lowers it.
      double worst = 99;
      for (int i = 0; i < kFrames; ++i) {
        ASSERT_NE(decoded[size_t(i)].first, nullptr);
        ASSERT_EQ(decoded[size_t(i)].first->width(), c.width);
        ASSERT_EQ(decoded[size_t(i)].first->height(), c.height);
        EXPECT_EQ(decoded[size_t(i)].second->isIFrame(), i == 0 ? 1 : 0);
        worst =
            std::min(worst, lumaPsnr(*makeMovingPicture(c.width, c.height, i), *decoded[size_t(i)].first));
      }
      // The threshold applies to the worst of the 30 frames, not the average.
      EXPECT_GT(worst, 30.0);
      std::printf("[ psnr ] %s %dx%d %s: worst frame %.1f dB\n", codec::fourCCString(c.type).c_str(), c.width,
                  c.height, startCodes ? "start codes" : "length prefixed", worst);
    }
  }
}

TEST_F(TLKH265RoundTripTest, KeyFramesCarryParameterSetsInFrontOfThePicture) {
  struct Case {
    CodecType type;
    std::vector<int> leadingTypes;  // NAL types of the units in front of the picture
  };
  // 7 and 8 are H.264 SPS and PPS. 32, 33 and 34 are HEVC VPS, SPS and PPS.
  const Case cases[] = {{CodecType::H264, {7, 8}}, {CodecType::HEVC, {32, 33, 34}}};
  for (const auto& c : cases) {
    Codec encoder = makeEncoder(c.type, 400'000, 4);
    encodeFrames(encoder, 320, 240, 0, 2);
    ASSERT_EQ(encoder.out->encoded.size(), 2u);
    auto unitTypes = [&](const std::vector<uint8_t>& f) {
      std::vector<int> types;
      // Stops once fewer than 5 bytes remain, because it reads the header byte after each length
      // field. H.264 keeps the type in the low 5 bits, HEVC in bits 1 to 6.
      for (size_t pos = 0; pos + 5 <= f.size(); pos += 4 + readUInt32BE(f, pos)) {
        types.push_back(c.type == CodecType::H264 ? (f[pos + 4] & 0x1F) : ((f[pos + 4] >> 1) & 0x3F));
      }
      return types;
    };
    const auto key = unitTypes(encoder.out->encoded[0].bytes);
    ASSERT_GT(key.size(), c.leadingTypes.size());
    EXPECT_EQ(std::vector<int>(key.begin(), key.begin() + long(c.leadingTypes.size())), c.leadingTypes);
    // No parameter-set type may appear anywhere in the second, non-key frame.
    for (int type : unitTypes(encoder.out->encoded[1].bytes)) {
      EXPECT_EQ(std::count(c.leadingTypes.begin(), c.leadingTypes.end(), type), 0)
          << "parameter set in a P frame";
    }
  }
}

TEST_F(TLKH265RoundTripTest, EncodedSizeFollowsTheBitRateWithHysteresis) {
  Codec encoder = makeEncoder(CodecType::H264, 300'000, 5);
  Codec decoder = makeCodec(1);
  auto step = [&](uint32_t bitRate, int frame) {
    encoder.h265->setAverageBitRate(bitRate);
    encodeFrames(encoder, 1280, 720, frame, 1);
    receive(decoder, encoder.out->encoded.back());
    const auto& picture = decoder.out->decoded.back().first;
    return std::make_pair(picture->width(), picture->height());
  };
  // At 300,000 b/s, 1280x720 becomes 480 x 270, with the height rounded down to a multiple of 8:
  // 264.
  EXPECT_EQ(step(300'000, 0), std::make_pair(480, 264));
  // 400,000 b/s would not select 480 from scratch either, but the size stays at 480 until the rate
  // reaches 480,000.
  EXPECT_EQ(step(400'000, 1), std::make_pair(480, 264));
  EXPECT_EQ(step(480'000, 2), std::make_pair(720, 400));
  // A format is reported only when the size changes: one for 480x264 and one for 720x400.
  ASSERT_EQ(encoder.out->formats.size(), 2u);
  EXPECT_EQ(encoder.out->formats[0].size(), (TLKVideoSize{480, 264}));
  EXPECT_EQ(encoder.out->formats[1].size(), (TLKVideoSize{720, 400}));
  EXPECT_TRUE(encoder.out->formats[1].h264Preferred());
  // A new size means a new encoder, whose first frame is a key frame.
  EXPECT_EQ(encoder.out->encoded[2].context->isIFrame(), 1);

  Codec small = makeEncoder(CodecType::H264, 360'000, 4);
  encodeFrames(small, 352, 288, 0, 1);
  // Raising the rate cannot enlarge a picture that is already narrower than every cap, so no
  // second format appears.
  small.h265->setAverageBitRate(1'200'000);
  encodeFrames(small, 352, 288, 1, 1);
  ASSERT_EQ(small.out->formats.size(), 1u);
  EXPECT_EQ(small.out->formats[0].size(), (TLKVideoSize{352, 288}));
}

TEST_F(TLKH265RoundTripTest, OutputBitRateFollowsAChangedTarget) {
  // 640x480 stays unscaled at all three rates with preset 4.
  const uint32_t targets[] = {800'000, 400'000, 1'000'000};
  constexpr int kFramesPerTarget = 60;
  // 15 frames is half a second at the 30 frames per second assumed by the measurement below.
  constexpr int kSettleFrames = 15;  // the first half second after a change is not measured
  for (CodecType type : {CodecType::H264, CodecType::HEVC}) {
    Codec encoder = makeEncoder(type, targets[0], 4);
    int frame = 0;
    for (uint32_t target : targets) {
      encoder.h265->setAverageBitRate(target);
      // The target is within preset 4's cap of 1,200,000, so it is stored unclamped.
      ASSERT_EQ(encoder.h265->averageBitRate(), target);
      encodeFrames(encoder, 640, 480, frame, kSettleFrames);
      const size_t from = encoder.out->encoded.size();
      encodeFrames(encoder, 640, 480, frame + kSettleFrames, kFramesPerTarget - kSettleFrames);
      frame += kFramesPerTarget;
      size_t bytes = 0;
      for (size_t i = from; i < encoder.out->encoded.size(); ++i)
        bytes += encoder.out->encoded[i].bytes.size();
      // Converts bytes per frame into bits per second at 30 frames per second. For example,
      // 150,000 bytes over 45 frames gives 150,000 × 8 × 30 / 45 = 800,000.
      const double measured = double(bytes) * 8 * 30 / double(kFramesPerTarget - kSettleFrames);
      std::printf("[ rate ] %s target %u measured %.0f (%.0f%%)\n", codec::fourCCString(type).c_str(), target,
                  measured, 100 * measured / target);
      // Allows 25% either way around the target.
      EXPECT_NEAR(measured, double(target), 0.25 * target) << codec::fourCCString(type);
    }
    // At every target 640x480 keeps its size, so the encoder reports only its first format.
    EXPECT_EQ(encoder.out->formats.size(), 1u);
  }
}

TEST_F(TLKH265RoundTripTest, NothingDecodesBeforeAKeyFrameAndAForcedOneRestoresDecodingWithinASecond) {
  struct Case {
    CodecType type;
    int level;
    std::string refusal;
  };
  // An H.264 reference slice header (0x41) also reads as HEVC type 32, which the first check lets by.
  const Case cases[] = {
      {CodecType::H264, TLKLogLevelWarning, "not processed nalu_type:32 1 ****** uid:9"},
      {CodecType::HEVC, TLKLogLevelInfo,
       "video error: Frame is not an I Frame and format description is null. contextIF:0 uid:9"},
  };
  for (const auto& [type, level, refusal] : cases) {
    SCOPED_TRACE(codec::fourCCString(type));
    Codec sender = makeEncoder(type, 400'000, 4);
    Codec receiver = makeCodec(9);
    // The receiver joins late: the stream's first key frame never reaches it.
    encodeFrames(sender, 320, 240, 0, 5);
    // Frames 0–4, including the only key frame so far, are marked as delivered without being sent.
    size_t delivered = sender.out->encoded.size();
    log.clear();
    auto deliverNew = [&] {
      for (; delivered < sender.out->encoded.size(); ++delivered)
        receive(receiver, sender.out->encoded[delivered]);
    };
    encodeFrames(sender, 320, 240, 5, 3);
    deliverNew();
    EXPECT_TRUE(receiver.out->decoded.empty());
    const auto texts = log.texts(level);
    // Frames 5–7 are each refused with the same line, for a count of 3.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), refusal), 3);

    const int64_t askedMs = rt.nowMs();
    sender.h265->forceIFrame();
    int64_t firstPictureMs = -1;
    // Frames 0–7 are already encoded, so encoding resumes at 8. The loop stops at the first
    // decoded picture, or after frame 39.
    for (int i = 8; i < 40 && firstPictureMs < 0; ++i) {
      encodeFrames(sender, 320, 240, i, 1);
      deliverNew();
      if (!receiver.out->decoded.empty()) firstPictureMs = rt.nowMs();
    }
    ASSERT_GE(firstPictureMs, 0);
    // Measured in virtual time from the request to the first decoded picture.
    EXPECT_LT(firstPictureMs - askedMs, 1000);
    // The first decoded picture must be the forced key frame, not a predicted frame that slipped
    // through.
    EXPECT_EQ(receiver.out->decoded.front().second->isIFrame(), 1);
    // From then on every frame decodes.
    const size_t before = receiver.out->decoded.size();
    encodeFrames(sender, 320, 240, 40, 5);
    deliverNew();
    // All five later frames decode, so the forced key frame fully restored the reference chain.
    EXPECT_EQ(receiver.out->decoded.size(), before + 5);
  }
}

TEST_F(TLKH265RoundTripTest, KeyFramesAreForcedAtMostOnceASecond) {
  Codec encoder = makeEncoder(CodecType::H264, 400'000, 4);
  // Frames 0–2. Frame 0's own key frame does not stop the forced one at frame 3.
  encodeFrames(encoder, 320, 240, 0, 3);  // the first frame is a key frame anyway
  struct Request {
    int atFrame;
    bool honoured;
  };
  // A frame every 33 ms: requests at ~0.1 s, ~0.6 s (0.5 s later), ~1.3 s and ~1.45 s.
  const Request requests[] = {{3, true}, {18, false}, {40, true}, {44, false}};
  int frame = 3;
  std::vector<int> keyFrames;
  for (const auto& r : requests) {
    // Encodes the ordinary frames up to the request. In the first round this encodes none.
    encodeFrames(encoder, 320, 240, frame, r.atFrame - frame);
    frame = r.atFrame;
    encoder.h265->forceIFrame();
    encodeFrames(encoder, 320, 240, frame++, 1);
    EXPECT_EQ(encoder.out->encoded.back().context->isIFrame(), r.honoured ? 1 : 0)
        << "request at frame " << r.atFrame;
  }
  int keys = 0;
  for (const auto& f : encoder.out->encoded) keys += f.context->isIFrame();
  // Frames 0, 3 and 40. Refused requests are not carried over to later frames.
  EXPECT_EQ(keys, 3);
}

}  // namespace
}  // namespace tlk::test
