// Session creation and failure counting, the system error handler, background and foreground.
#include <gtest/gtest.h>

#include "Video/H265TestSupport.h"

namespace tlk::test {
namespace {

using codec::CodecType;

// Adds an exact-match count, whereas log.has and countStarting match by prefix or presence only.
class TLKH265LifecycleTest : public H265Fixture {
 protected:
  size_t count(int level, const std::string& text) const {
    size_t n = 0;
    // The bool comparison adds 1 for each matching line.
    for (const auto& line : log.lines()) n += line.level == level && line.text == text;
    return n;
  }
};

TEST_F(TLKH265LifecycleTest, PrefersHevcAndFallsBackToH264) {
  struct Case {
    const char* name;
    bool hevcUnsupported;
    bool h264Preferred;
    int width, height;
    uint32_t bitRate;
    CodecType expected;
    // Level and text pairs that must each appear in the log.
    std::vector<std::pair<int, std::string>> logs;
  };
  // The logged sizes show the picture rescaled with its aspect kept before the session is made. At
  // 400 kbit/s, 640 x 480 becomes 480 x 360; at 64 kbit/s, 1280 x 100 becomes 180 x 8.
  const Case cases[] = {
      {"hevc by default",
       false,
       false,
       640,
       480,
       400'000,
       CodecType::HEVC,
       {{2, "create hevc with width:480 height:360 bitrate:400000"}}},
      {"h264 when preferred",
       false,
       true,
       640,
       480,
       400'000,
       CodecType::H264,
       {{2, "create h264 with width:480 height:360 bitrate:400000"}}},
      {"h264 when no hevc encoder exists",
       true,
       false,
       640,
       480,
       400'000,
       CodecType::H264,
       {{2, "create h264 with width:480 height:360 bitrate:400000"}}},
      // 180 x 8 is smaller than one HEVC coding tree block.
      {"h264 when the hevc encoder refuses the size",
       false,
       false,
       1280,
       100,
       64'000,
       CodecType::H264,
       {{2, "create hevc with width:180 height:8 bitrate:64000"},
        {1, "try h264..."},
        {2, "create h264 with width:180 height:8 bitrate:64000"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty log and a fresh codec, so log checks see only that case.
    log.clear();
    factory.hevcUnsupported = c.hevcUnsupported;
    Codec encoder = makeCodec();
    encoder.h265->setH264Preferred(c.h264Preferred);
    encoder.h265->setAverageBitRate(c.bitRate);
    // The support query follows the factory's hevcUnsupported switch.
    EXPECT_EQ(encoder.h265->isVideoCodecTypeHevcSupported(), !c.hevcUnsupported);
    encodeFrames(encoder, c.width, c.height, 0, 2);
    EXPECT_EQ(encoder.h265->codecEnc(), c.expected);
    EXPECT_EQ(encoder.out->encoded.size(), 2u);
    for (const auto& [level, text] : c.logs) EXPECT_TRUE(log.has(level, text)) << text;
    // The 480 x 360 HEVC line appears only when HEVC was chosen, so a fallback must not create an
    // HEVC session first at that size.
    EXPECT_EQ(log.has(2, "create hevc with width:480 height:360 bitrate:400000"),
              c.expected == CodecType::HEVC);
    // Falling back to H.264 is not reported as an error.
    EXPECT_TRUE(errors->codes.empty());
  }
}

TEST_F(TLKH265LifecycleTest, EncoderCreationFailureIsReportedAndThePictureDropped) {
  Codec encoder = makeCodec();
  encoder.h265->setAverageBitRate(64'000);
  // 1280 x 40 capped to 180 wide leaves no rows at all.
  encodeFrames(encoder, 1280, 40, 0, 2);
  EXPECT_TRUE(encoder.out->encoded.empty());
  EXPECT_EQ(
      count(TLKLogLevelError, "VTCompressionSessionCreate for h264 fail，status=-20001, width=180 height=0"),
      2u);
  EXPECT_TRUE(log.has(TLKLogLevelWarning, "try h264..."));
  // One creation error is reported per dropped picture.
  EXPECT_EQ(errors->codes, (std::vector<int64_t>{PXSystemErrorHandler::PXSystemErrorEncodeCreate,
                                                 PXSystemErrorHandler::PXSystemErrorEncodeCreate}));
  // The size never took effect, so each attempt announces it again.
  EXPECT_EQ(encoder.out->formats.size(), 2u);
}

TEST_F(TLKH265LifecycleTest, EncoderIsRebuiltAfterThirtyOneFailuresAndReportedOnlyOnceARebuiltOneFails) {
  Codec encoder = makeEncoder(CodecType::H264, 400'000, 4);
  factory.failEncodeFrames = true;
  encodeFrames(encoder, 320, 240, 0, 30);
  // Thirty frame failures are logged one by one without a restart.
  EXPECT_EQ(count(TLKLogLevelError, "VTCompressionSessionEncodeFrame: Error status = -20004"), 30u);
  EXPECT_FALSE(log.has(TLKLogLevelWarning, "restart compressionSession for fail many times"));
  encodeFrames(encoder, 320, 240, 30, 1);  // the 31st
  EXPECT_EQ(count(TLKLogLevelWarning, "restart compressionSession for fail many times"), 1u);
  // The 31st failure restarts the encoder, leaving it invalidated until the next picture builds a
  // new one.
  EXPECT_TRUE(encoder.h265->isInvalidated());
  EXPECT_TRUE(errors->codes.empty());  // only one encoder was built so far

  encodeFrames(encoder, 320, 240, 31, 31);  // a rebuilt encoder fails just the same
  EXPECT_EQ(factory.encoderCreations, 2);
  EXPECT_EQ(count(TLKLogLevelWarning, "restart compressionSession for fail many times"), 2u);
  // Only a rebuilt encoder that fails 31 times is reported, once.
  EXPECT_EQ(errors->codes, std::vector<int64_t>{PXSystemErrorHandler::PXSystemErrorEncode});

  factory.failEncodeFrames = false;
  encodeFrames(encoder, 320, 240, 62, 2);
  ASSERT_EQ(encoder.out->encoded.size(), 2u);
  // The first picture after the rebuild is a key frame.
  EXPECT_EQ(encoder.out->encoded[0].context->isIFrame(), 1);
}

TEST_F(TLKH265LifecycleTest, DecoderIsRebuiltAfterThirtyOneFailuresAndReportedOnlyOnceARebuiltOneFails) {
  Codec encoder = makeEncoder(CodecType::H264, 400'000, 4);
  encodeFrames(encoder, 320, 240, 0, 2);
  Codec decoder = makeCodec(5);
  factory.failDecodeFrames = true;
  // The same encoded frame is fed 31 times so that every decode fails in turn.
  for (int i = 0; i < 31; ++i) receive(decoder, encoder.out->encoded[0]);
  EXPECT_EQ(count(TLKLogLevelError, "VTDecompressionSessionDecodeFrame: Error status = -20004"), 31u);
  EXPECT_EQ(count(TLKLogLevelWarning, "restart deccompressionSession for fail many times uid:5"), 1u);
  EXPECT_TRUE(errors->codes.empty());  // only one decoder was built so far
  for (int i = 0; i < 31; ++i) receive(decoder, encoder.out->encoded[1]);
  EXPECT_EQ(factory.decoderCreations, 2);
  // The second decoder reaching 31 failures is the only one reported.
  EXPECT_EQ(errors->codes, std::vector<int64_t>{PXSystemErrorHandler::PXSystemErrorDecode});

  // One success clears the record: a decoder that worked once is not reported after 31 failures.
  factory.failDecodeFrames = false;
  receive(decoder, encoder.out->encoded[0]);
  receive(decoder, encoder.out->encoded[1]);
  EXPECT_EQ(decoder.out->decoded.size(), 2u);
  factory.failDecodeFrames = true;
  for (int i = 0; i < 31; ++i) receive(decoder, encoder.out->encoded[1]);
  // The third restart is logged but not reported, because this decoder decoded two frames before
  // failing.
  EXPECT_EQ(count(TLKLogLevelWarning, "restart deccompressionSession for fail many times uid:5"), 3u);
  EXPECT_EQ(errors->codes.size(), 1u);
}

TEST_F(TLKH265LifecycleTest, BackgroundPausesBothDirectionsAndForegroundRebuildsFromAKeyFrame) {
  Codec encoder = makeEncoder(CodecType::H264, 400'000, 4);
  encodeFrames(encoder, 320, 240, 0, 3);
  Codec decoder = makeCodec(3);
  for (const auto& f : encoder.out->encoded) receive(decoder, f);
  ASSERT_EQ(decoder.out->decoded.size(), 3u);

  // Both directions pause. While paused, a new picture is dropped and a received frame is not
  // decoded, so the counts stay at 3.
  encoder.h265->handleEnterBackground();
  decoder.h265->handleEnterBackground();
  encodeFrames(encoder, 320, 240, 3, 1);
  receive(decoder, encoder.out->encoded[1]);
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "handleEnterBackground uid:3"));
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "encoder isPaused for background"));
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "decoder isPaused for background uid:3"));
  EXPECT_EQ(encoder.out->encoded.size(), 3u);
  EXPECT_EQ(decoder.out->decoded.size(), 3u);

  encoder.h265->handleEnterForeground();
  decoder.h265->handleEnterForeground();
  log.clear();
  // The decoder dropped its parameter sets: a frame that is not a key frame waits for one.
  receive(decoder, encoder.out->encoded[2]);
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "decompressionSession invalidated uid:3"));
  EXPECT_TRUE(
      log.has(TLKLogLevelInfo,
              "video error: Frame is not an I Frame and format description is null. contextIF:0 uid:3"));
  // The encoder is rebuilt, so its next frame is a key frame that the decoder takes up.
  encodeFrames(encoder, 320, 240, 4, 1);
  // The encoder's session is dropped on the next picture and rebuilt, which is why two creations
  // are counted.
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "compressionSession invalidated uid:0"));
  ASSERT_EQ(encoder.out->encoded.size(), 4u);
  EXPECT_EQ(encoder.out->encoded[3].context->isIFrame(), 1);
  EXPECT_EQ(factory.encoderCreations, 2);
  receive(decoder, encoder.out->encoded[3]);
  EXPECT_EQ(decoder.out->decoded.size(), 4u);
}

TEST_F(TLKH265LifecycleTest, StartsPausedWhenTheApplicationIsInTheBackground) {
  auto codec =
      std::make_unique<TLKH265>(TLKH265Environment{rt, logger, errorHandler, [] { return true; }, &factory});
  auto out = std::make_shared<RecordingH265Delegate>();
  codec->setDelegate(out);
  rt.runUntilIdle();  // the check runs on the main queue
  codec->encode(makeMovingPicture(320, 240, 0), std::make_shared<TLKVideoFrameContext>());
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "encoder isPaused for background"));
  EXPECT_TRUE(out->encoded.empty());
  // handleEnterForeground lifts the pause without a further check, so the next picture is encoded.
  codec->handleEnterForeground();
  codec->encode(makeMovingPicture(320, 240, 1), std::make_shared<TLKVideoFrameContext>());
  EXPECT_EQ(out->encoded.size(), 1u);
  // The check may still be queued when the codec goes away.
  auto shortLived =
      std::make_unique<TLKH265>(TLKH265Environment{rt, logger, errorHandler, [] { return true; }, &factory});
  // The codec is destroyed before its queued check has run; running the queue afterwards must not
  // reach the destroyed object.
  shortLived.reset();
  rt.runUntilIdle();
}

TEST_F(TLKH265LifecycleTest, RateChangesAreClampedStoredAndAppliedToTheRunningEncoder) {
  Codec encoder = makeEncoder(CodecType::H264, 400'000, 5);
  encoder.h265->setAverageBitRate(5'000);
  // Requests below 20,000 are raised to 20,000.
  EXPECT_EQ(encoder.h265->averageBitRate(), 20'000u);
  encoder.h265->setAverageBitRate(3'000'000);
  // Above 2,400,000 the rate is capped; after setVideoPreset(4) the cap drops to 1,200,000.
  EXPECT_EQ(encoder.h265->averageBitRate(), 2'400'000u);
  encoder.h265->setVideoPreset(4);
  encoder.h265->setAverageBitRate(3'000'000);
  EXPECT_EQ(encoder.h265->averageBitRate(), 1'200'000u);

  encoder.h265->setExpectedFrameRate(15);
  encoder.h265->setMaxKeyFrameInterval(2);
  EXPECT_EQ(encoder.h265->expectedFrameRate(), 15u);
  EXPECT_EQ(encoder.h265->maxKeyFrameInterval(), 2u);
  encodeFrames(encoder, 320, 240, 0, 40);
  // Two seconds at 15 frames per second: key frames at 0 and 30.
  std::vector<size_t> keys;
  for (size_t i = 0; i < encoder.out->encoded.size(); ++i) {
    if (encoder.out->encoded[i].context->isIFrame()) keys.push_back(i);
  }
  // Key frames every 2 s at 15 frames per second come every 30 frames, so 40 pictures hold two key
  // frames.
  EXPECT_EQ(keys, (std::vector<size_t>{0, 30}));
  // A frame rate the encoder cannot take is logged and stored all the same.
  encoder.h265->setExpectedFrameRate(0);
  EXPECT_TRUE(log.has(TLKLogLevelError, "VTSessionSetProperty ExpectedFrameRate: Error status = -20001"));
  // The value rejected by the session is still the one the getter returns.
  EXPECT_EQ(encoder.h265->expectedFrameRate(), 0u);
}

TEST_F(TLKH265LifecycleTest, InvalidationDropsSessionsAndDestructionIsLogged) {
  Codec encoder = makeEncoder(CodecType::H264, 400'000, 4);
  encodeFrames(encoder, 320, 240, 0, 1);
  Codec decoder = makeCodec(8);
  receive(decoder, encoder.out->encoded[0]);
  EXPECT_FALSE(encoder.h265->isInvalidated());
  EXPECT_FALSE(decoder.h265->isInvalidated());
  encoder.h265->invalidate();
  // The encoder has its own invalidate; the decoder drops only its decompression session.
  decoder.h265->invalidateDecompressionSession();
  EXPECT_TRUE(encoder.h265->isInvalidated());
  EXPECT_TRUE(decoder.h265->isInvalidated());
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "decompressionSession invalidated uid:8"));
  // The second call finds no session and logs nothing.
  decoder.h265->invalidateDecompressionSession();  // nothing left: no second line
  EXPECT_EQ(count(TLKLogLevelInfo, "decompressionSession invalidated uid:8"), 1u);
  decoder.h265.reset();
  // Destroying the decoder logs its uid.
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "dealloc: TLKH265 uid:8"));
  // Invalidation does not change what isDeviceSupported reports.
  EXPECT_TRUE(encoder.h265->isDeviceSupported());
}

}  // namespace
}  // namespace tlk::test
