// Received frames that are truncated, lie about their lengths or come out of order: each is logged
// and dropped, and the decoder decodes again from the next key frame.
#include <gtest/gtest.h>

#include <functional>

#include "Video/H265TestSupport.h"
#include "Video/TLKNaluFrame.h"

namespace tlk::test {
namespace {

using Bytes = std::vector<uint8_t>;
using codec::CodecType;
using Frame = RecordingH265Delegate::Frame;

constexpr int64_t kUid = 7;

// Offsets of the length fields of a length-prefixed frame.
std::vector<size_t> unitOffsets(const Bytes& frame) {
  std::vector<size_t> offsets;
  // Each step jumps over the 4-byte field plus the big-endian length read from it, and the walk
  // stops once fewer than 4 bytes remain. For example, {0,0,0,2,a,b,0,0,0,1,c} gives offsets 0 and
  // 6. A length that runs past the end simply ends the walk.
  for (size_t pos = 0; pos + 4 <= frame.size(); pos += 4 + readUInt32BE(frame, pos)) offsets.push_back(pos);
  return offsets;
}

// Overwrites the four bytes at `offset` with `length` in big-endian order, leaving the frame's
// size unchanged. The caller must make sure that `offset + 4` does not pass the end.
void setLength(Bytes& frame, size_t offset, uint32_t length) {
  Bytes field;
  appendUInt32BE(field, length);
  std::copy(field.begin(), field.end(), frame.begin() + long(offset));
}

// Each test gets a three-frame 320x240 stream for each codec, encoded in SetUp before the test
// body runs.
class TLKH265ReceiveTest : public H265Fixture {
 protected:
  void SetUp() override {
    for (auto type : {CodecType::H264, CodecType::HEVC}) {
      Codec encoder = makeEncoder(type, 400'000, 4);
      encodeFrames(encoder, 320, 240, 0, 3);
      ASSERT_EQ(encoder.out->encoded.size(), 3u);
      // Checks that the encoder really produced the requested codec, so the H.264 and HEVC cases
      // below test the framing they name.
      ASSERT_EQ(encoder.h265->codecEnc(), type);
      (type == CodecType::H264 ? avc : hevc) = encoder.out->encoded;
    }
    // Clears the encoder's log lines so that they cannot satisfy a later hasLine or log.has check.
    log.clear();
  }

  const std::vector<Frame>& framesOf(CodecType type) const { return type == CodecType::H264 ? avc : hevc; }

  // The context carries only the key flag, which is the one bit the decoder reads here to decide
  // whether a frame claims to be a key frame.
  static std::shared_ptr<TLKVideoFrameContext> contextWithKeyBit(bool key) {
    auto context = std::make_shared<TLKVideoFrameContext>();
    if (key) context->setFlag(TLKVideoFrameIFrame);
    return context;
  }

  // Decodes the key frame and the next frame of a stream; true when both come out as pictures.
  bool recovers(Codec& decoder, CodecType type) {
    // Counting from `before` means that pictures decoded while priming, or by earlier cases, do
    // not count toward recovery.
    const size_t before = decoder.out->decoded.size();
    receive(decoder, framesOf(type)[0]);
    receive(decoder, framesOf(type)[1]);
    const auto& decoded = decoder.out->decoded;
    // Both new entries must hold a non-null picture. A failed decode that still produces an entry
    // would make this false.
    return decoded.size() == before + 2 && decoded[before].first && decoded[before + 1].first;
  }

  std::vector<Frame> avc, hevc;
};

// Matches the level exactly but only the start of the text. This is for lines whose tails vary,
// such as offsets, byte dumps or encoder-dependent sizes.
bool hasLine(const LogCapture& log, int level, const std::string& textOrPrefix) {
  for (const auto& line : log.lines()) {
    if (line.level == level && line.text.starts_with(textOrPrefix)) return true;
  }
  return false;
}

TEST_F(TLKH265ReceiveTest, MalformedFramesAreLoggedDroppedAndDecodingResumesAtTheNextKeyFrame) {
  enum class Prime { None, Avc, Hevc };
  struct Case {
    const char* name;
    CodecType base;
    bool keyBit;
    Prime prime;
    // When mutate is null, frame 1 of the base stream is sent unchanged, with the key bit taken
    // from the case.
    std::function<Bytes(Bytes)> mutate;  // of the base codec's key frame (non-key frames take frame 1)
    int level;
    std::string text;  // or its beginning
  };
  const std::vector<Case> cases = {
      {"empty frame", CodecType::H264, true, Prime::None, [](Bytes) { return Bytes{}; }, 1,
       "incorrect naluFrame size, uid:7"},
      {"too short for a unit header", CodecType::H264, true, Prime::None,
       [](Bytes) {
         // A length field that promises one byte, with nothing behind it.
         return Bytes{0, 0, 0, 1};
       },
       1, "incorrect naluFrame size, uid:7"},
      {"hevc non-key frame before any key frame", CodecType::HEVC, false, Prime::None, nullptr, 2,
       "video error: Frame is not an I Frame and format description is null. contextIF:0 uid:7"},
      // An H.264 reference slice header (0x41) also reads as HEVC type 32, so it is turned away one
      // step later, for want of a codec.
      {"h264 non-key frame before any key frame", CodecType::H264, false, Prime::None, nullptr, 1,
       "not processed nalu_type:32 1 ****** uid:7"},
      {"stream starting with a key-flagged slice", CodecType::H264, true, Prime::None,
       [](Bytes f) {
         auto units = unitOffsets(f);
         // Drops units 0 and 1 (the parameter sets), so the key-flagged frame starts with a slice
         // and there is no format description yet.
         return Bytes(f.begin() + long(units[2]), f.end());
       },
       2, "video error: Frame is not an I Frame and format description is null. contextIF:1 uid:7"},
      {"sps length 197", CodecType::H264, true, Prime::None,
       [](Bytes f) {
         setLength(f, 0, 197);
         // The logged size counts the 4-byte length field as well: 197 + 4 = 201.
         return f;
       },
       0, "incorrect sps size:201 uid:7"},
      {"sps length near 2^32 does not wrap", CodecType::H264, true, Prime::None,
       [](Bytes f) {
         setLength(f, 0, 0xFFFFFFFE);
         // 0xFFFFFFFE + 4 is logged as 4294967298. A 32-bit sum would have wrapped to 2 and passed
         // the size check.
         return f;
       },
       0, "incorrect sps size:4294967298 uid:7"},
      {"vps length near 2^32 does not wrap", CodecType::HEVC, true, Prime::None,
       [](Bytes f) {
         setLength(f, 0, 0xFFFFFFFD);
         // 0xFFFFFFFD + 4 = 4294967297, which would be 1 in 32 bits.
         return f;
       },
       0, "incorrect vps size:4294967297 uid:7"},
      {"pps length near 2^32 does not wrap", CodecType::H264, true, Prime::None,
       [](Bytes f) {
         // The PPS is the second unit, so its field sits at the second offset. 0xFFFFFFFF + 4 =
         // 4294967299.
         setLength(f, unitOffsets(f)[1], 0xFFFFFFFF);
         return f;
       },
       0, "incorrect pps size:4294967299 uid:7"},
      {"access unit delimiter too long", CodecType::H264, true, Prime::None,
       [](Bytes f) {
         static constexpr uint8_t kLongAud[] = {0, 0, 0, 250, 0x09, 0xF0};
         // The prepended unit has header byte 0x09 (H.264 type 9) and declares 250 bytes, but only
         // 2 follow. The log reports 250 + 4 = 254.
         f.insert(f.begin(), std::begin(kLongAud), std::end(kLongAud));
         return f;
       },
       0, "incorrect h264 aud size:254 uid:7"},
      {"frame cut inside the sps", CodecType::H264, true, Prime::None,
       [](Bytes f) {
         const size_t sps = readUInt32BE(f, 0);
         // Keeps the length field and all but the last byte of the SPS. The logged size depends on
         // the encoder's SPS length, so only the prefix is matched.
         f.resize(4 + sps - 1);
         return f;
       },
       0, "incorrect sps size:"},
      {"frame ending after the sps", CodecType::H264, true, Prime::None,
       [](Bytes f) {
         // The frame ends exactly where the PPS length field would begin.
         f.resize(unitOffsets(f)[1]);
         return f;
       },
       1, "no pps after sps. uid:7"},
      {"slice in place of the pps", CodecType::H264, true, Prime::None,
       [](Bytes f) {
         // Rewrites the PPS header byte as 0x65, whose low five bits give type 5, an IDR slice.
         f[unitOffsets(f)[1] + 4] = 0x65;
         return f;
       },
       1, "no pps after sps. uid:7"},
      {"no sps after the vps", CodecType::HEVC, true, Prime::None,
       [](Bytes f) {
         // In HEVC the type is bits 1 to 6 of the first header byte. 0x02 reads as type 1, a
         // slice, where type 33 (SPS) is expected.
         f[unitOffsets(f)[1] + 4] = 0x02;
         return f;
       },
       1, "no sps after vps. uid:7"},
      {"garbage h264 sps", CodecType::H264, true, Prime::None,
       [](Bytes f) {
         // Zeroes the SPS body from byte 5 (after its length field and one-byte header) up to its
         // end, so the platform cannot build a format description from it.
         std::fill(f.begin() + 5, f.begin() + 4 + long(readUInt32BE(f, 0)), 0x00);
         return f;
       },
       0, "CMVideoFormatDescriptionCreateFromH264ParameterSets error:-20001 uid:7"},
      {"garbage hevc sps", CodecType::HEVC, true, Prime::None,
       [](Bytes f) {
         const size_t sps = unitOffsets(f)[1];
         // HEVC unit headers are two bytes, so the zeroing starts 6 bytes into the SPS unit.
         std::fill(f.begin() + long(sps) + 6, f.begin() + long(sps) + 4 + long(readUInt32BE(f, sps)), 0x00);
         return f;
       },
       0, "CMVideoFormatDescriptionCreateFromHEVCParameterSets error:-20001 uid:7"},
      {"picture unit running past the end", CodecType::H264, true, Prime::None,
       [](Bytes f) {
         // The last unit's length now claims one byte more than remains.
         f.pop_back();
         return f;
       },
       1, "incorrect nalu length at offset:"},
      {"zero-length unit", CodecType::HEVC, true, Prime::None,
       [](Bytes f) {
         // Appends a length field of 0, which is rejected even though it stays within the frame.
         f.insert(f.end(), {0, 0, 0, 0});
         return f;
       },
       1, "incorrect nalu length at offset:"},
      {"picture data shorter than a unit header", CodecType::H264, true, Prime::None,
       [](Bytes f) {
         // Keeps only three bytes of the first picture unit's length field.
         f.resize(unitOffsets(f)[2] + 3);
         return f;
       },
       1, "incorrect naluFrame size, uid:7"},
      {"parameter sets without a picture", CodecType::H264, true, Prime::None,
       [](Bytes f) {
         f.resize(unitOffsets(f)[2]);
         return f;
       },
       1, "decode sampleBuffer with samples number is 0 ***** from:7, naluFrame:<"},
      {"hevc TRAIL_N after an hevc key frame", CodecType::HEVC, false, Prime::Hevc,
       [](Bytes) { return Bytes{0, 0, 0, 3, 0x00, 0x01, 0xAA}; }, 1,
       "not processed nalu_type:0 0 ****** uid:7"},
      {"hevc picture after an h264 key frame", CodecType::HEVC, false, Prime::Avc, nullptr, 1,
       "not processed nalu_type:1 2 ****** uid:7"},
  };
  // The log shows the first unit byte read first as an HEVC type and then as an H.264 type. For
  // example, 0x41 gives 32 and 1, 0x00 gives 0 and 0, and 0x02 gives 1 and 2.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case uses a fresh decoder, so no format description or session carries over from an
    // earlier case.
    Codec decoder = makeCodec(kUid);
    if (c.prime != Prime::None) {
      receive(decoder, framesOf(c.prime == Prime::Avc ? CodecType::H264 : CodecType::HEVC)[0]);
      ASSERT_EQ(decoder.out->decoded.size(), 1u);
      decoder.out->decoded.clear();
    }
    // Cleared after priming, so only lines caused by the bad frame can match.
    log.clear();
    const auto& base = framesOf(c.base);
    const Bytes bad = c.mutate ? c.mutate(base[0].bytes) : base[1].bytes;
    // The bytes go straight to decode with a context holding only the case's key bit.
    decoder.h265->decode(bad, contextWithKeyBit(c.keyBit));
    EXPECT_TRUE(hasLine(log, c.level, c.text)) << "missing: " << c.text;
    EXPECT_TRUE(decoder.out->decoded.empty());
    const bool emptySample = c.text.starts_with("decode sampleBuffer");
    // Every rejected frame also logs the invalid-sample warning, except the parameter-sets-only
    // case, which logs the empty-sample line instead.
    EXPECT_EQ(log.has(TLKLogLevelWarning, "invalid sample buffer for decode, uid:7"), !emptySample);
    // After H.264 priming the decoder holds H.264 sets, so recovery is checked with the H.264
    // stream even though the bad frame was HEVC.
    const CodecType recovery = c.prime == Prime::Avc ? CodecType::H264 : c.base;
    EXPECT_TRUE(recovers(decoder, recovery));
  }
}

TEST_F(TLKH265ReceiveTest, KeyFlaggedSliceAfterAKeyFrameIsWarnedAboutAndStillDecoded) {
  Codec decoder = makeCodec(kUid);
  receive(decoder, avc[0]);
  const Bytes& key = avc[0].bytes;
  // Only the slices of key frame 0, without its parameter sets, but still flagged as a key frame.
  const Bytes slicesOnly(key.begin() + long(unitOffsets(key)[2]), key.end());
  decoder.h265->decode(slicesOnly, contextWithKeyBit(true));
  EXPECT_TRUE(
      log.has(TLKLogLevelWarning, "****** iframe with nalu_type not 32 or 7 or 9, must be incorrect, uid:7"));
  // Entry 0 is the primed key frame and entry 1 is this slices-only frame, decoded with the sets
  // already held.
  ASSERT_EQ(decoder.out->decoded.size(), 2u);
  EXPECT_NE(decoder.out->decoded[1].first, nullptr);
}

TEST_F(TLKH265ReceiveTest, FrameWithoutContextCountsAsNonKeyFrame) {
  Codec decoder = makeCodec(kUid);
  // With a null context the frame counts as non-key. Its first unit, the SPS header 0x67, reads as
  // HEVC type 51 and H.264 type 7.
  decoder.h265->decode(avc[0].bytes, nullptr);
  EXPECT_TRUE(
      log.has(TLKLogLevelWarning, "not processed nalu_type:51 7 ****** uid:7"));  // SPS is no picture start
  EXPECT_TRUE(decoder.out->decoded.empty());
  EXPECT_TRUE(recovers(decoder, CodecType::H264));
}

TEST_F(TLKH265ReceiveTest, DecoderIsKeptForRepeatedParameterSetsAndRebuiltForNewOnes) {
  Codec other = makeEncoder(CodecType::H264, 400'000, 4);
  encodeFrames(other, 160, 120, 0, 1);
  Codec decoder = makeCodec(kUid);
  receive(decoder, avc[0]);
  receive(decoder, avc[1]);
  receive(decoder, avc[0]);  // the same sets again
  // Receiving the same parameter sets again does not build a second decoder.
  EXPECT_EQ(factory.decoderCreations, 1);
  log.clear();
  // A 160x120 key frame carries different sets, so the session is invalidated and a second decoder
  // is built.
  receive(decoder, other.out->encoded[0]);
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "decompressionSession invalidated uid:7"));
  EXPECT_EQ(factory.decoderCreations, 2);
  // Entries 0 to 2 come from the 320-wide stream and entry 3 from the 160-wide one, so the two
  // width checks cover one frame before the rebuild and one after.
  ASSERT_EQ(decoder.out->decoded.size(), 4u);
  EXPECT_EQ(decoder.out->decoded[2].first->width(), 320);
  EXPECT_EQ(decoder.out->decoded[3].first->width(), 160);
  EXPECT_EQ(decoder.h265->codecDec(), CodecType::H264);
}

// A key frame whose PPS the decoder cannot use: its parameter sets make a format description, but
// no decoder can be built for it.
Bytes withUnusablePps(const Bytes& key) {
  // The result is the SPS unit, then the replacement PPS, then everything from the third unit on.
  const auto units = unitOffsets(key);
  Bytes frame(key.begin(), key.begin() + long(units[1]));
  const Bytes pps = {0, 0, 0, 5, 0x68, 0x8F, 0xFF, 0xFF, 0xFF};  // names an SPS that does not exist
  frame.insert(frame.end(), pps.begin(), pps.end());
  frame.insert(frame.end(), key.begin() + long(units[2]), key.end());
  return frame;
}

// Only the decoder creation fails, reported once with PXSystemErrorDecodeCreate.
TEST_F(TLKH265ReceiveTest, NewerParameterSetsReplaceOnesNoDecoderCouldBeBuiltFor) {
  Codec decoder = makeCodec(kUid);
  decoder.h265->decode(withUnusablePps(avc[0].bytes), contextWithKeyBit(true));
  EXPECT_TRUE(hasLine(log, TLKLogLevelWarning, "decompression create status="));
  EXPECT_EQ(errors->codes, std::vector<int64_t>{PXSystemErrorHandler::PXSystemErrorDecodeCreate});
  EXPECT_EQ(factory.decodeSubmissions, 0);  // nothing is handed to a decoder that was never built
  EXPECT_TRUE(decoder.out->decoded.empty());
  // The next good key frame's sets take over and decoding starts.
  EXPECT_TRUE(recovers(decoder, CodecType::H264));
  // Recovery adds no error report, so the single report above is the only one.
  EXPECT_EQ(errors->codes.size(), 1u);
}

TEST_F(TLKH265ReceiveTest, FailedDecoderCreationsCountAsFailedDecodes) {
  Codec decoder = makeCodec(kUid);
  const Bytes bad = withUnusablePps(avc[0].bytes);
  // Each of the 31 key frames fails decoder creation again. Together they are enough to trigger
  // the restart warning checked below.
  for (int i = 0; i < 31; ++i) decoder.h265->decode(bad, contextWithKeyBit(true));
  EXPECT_TRUE(log.has(TLKLogLevelWarning, "restart deccompressionSession for fail many times uid:7"));
  EXPECT_EQ(factory.decodeSubmissions, 0);
  // Each failed creation adds one error code, and since no decode is ever submitted, no decode
  // error is added.
  EXPECT_EQ(errors->codes.size(), 31u);  // one creation report per attempt, no decode report
}

}  // namespace
}  // namespace tlk::test
