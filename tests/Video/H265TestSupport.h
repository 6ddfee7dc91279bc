#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Handlers/PXSystemErrorHandler.h"
#include "Runtime/SimRuntime.h"
#include "Support/LogCapture.h"
#include "Video/MovingPicture.h"
#include "Video/TLKH265.h"

namespace tlk::test {

// The standard codec factory with failures that can be switched on, and counts of what reached it.
class FaultInjectingCodecFactory final : public codec::VideoCodecFactory {
 public:
  bool hevcUnsupported = false;
  bool failEncodeFrames = false;
  bool failDecodeFrames = false;
  int encoderCreations = 0;
  int decoderCreations = 0;
  int decodeSubmissions = 0;

  codec::StatusOr<std::unique_ptr<codec::CompressionSession>> createCompressionSession(
      int width, int height, codec::CodecType type, codec::CompressionOutputCallback output) override;
  codec::StatusOr<std::unique_ptr<codec::DecompressionSession>> createDecompressionSession(
      std::shared_ptr<const codec::VideoFormatDescription> format, codec::PixelFormat outputFormat,
      bool realTime, codec::DecompressionOutputCallback output) override;
  codec::Status isEncoderSupported(codec::CodecType type, int width, int height) override;
  bool isDecoderSupported(codec::CodecType type) override { return real_.isDecoderSupported(type); }

 private:
  codec::VideoCodecFactory& real_ = codec::VideoCodecFactory::standard();
};

// Keeps every output of a codec.
class RecordingH265Delegate final : public TLKH265Delegate {
 public:
  struct Frame {
    std::vector<uint8_t> bytes;
    std::shared_ptr<TLKVideoFrameContext> context;
  };
  std::vector<Frame> encoded;
  std::vector<std::pair<std::shared_ptr<codec::PixelBuffer>, std::shared_ptr<TLKVideoFrameContext>>> decoded;
  std::vector<TLKVideoFormat> formats;

  void encodeOutput(TLKH265&, std::span<const uint8_t> frame,
                    const std::shared_ptr<TLKVideoFrameContext>& context) override {
    encoded.push_back({{frame.begin(), frame.end()}, context});
  }
  void decodeOutput(TLKH265&, const std::shared_ptr<codec::PixelBuffer>& picture,
                    const std::shared_ptr<TLKVideoFrameContext>& context) override {
    decoded.emplace_back(picture, context);
  }
  void onVideoFormatChange(const TLKVideoFormat& format,
                           const std::shared_ptr<TLKVideoFrameContext>&) override {
    formats.push_back(format);
  }
};

class RecordingErrorDelegate final : public PXSystemErrorHandlerDelegate {
 public:
  std::vector<int64_t> codes;
  void pxSystemErrorHandle(int64_t code) override { codes.push_back(code); }
};

// Codecs on a simulated runtime with a captured log, a recording error handler and a factory that
// can fail on demand.
class H265Fixture : public testing::Test {
 protected:
  SimRuntime rt;
  TLKLogger logger{&rt.clock()};
  LogCapture log{logger};
  PXSystemErrorHandler errorHandler;
  std::shared_ptr<RecordingErrorDelegate> errors = std::make_shared<RecordingErrorDelegate>();
  FaultInjectingCodecFactory factory;

  H265Fixture() { errorHandler.setDelegate(errors); }

  struct Codec {
    std::unique_ptr<TLKH265> h265;
    std::shared_ptr<RecordingH265Delegate> out = std::make_shared<RecordingH265Delegate>();
  };

  Codec makeCodec(int64_t from = 0) {
    Codec c;
    c.h265 = std::make_unique<TLKH265>(TLKH265Environment{rt, logger, errorHandler, {}, &factory});
    c.h265->setDelegate(c.out);
    c.h265->setFrom(from);
    return c;
  }

  // An encoder for `type` at a rate and preset that keep `width` x `height` unscaled.
  Codec makeEncoder(codec::CodecType type, uint32_t bitRate, int64_t preset) {
    Codec c = makeCodec();
    c.h265->setH264Preferred(type == codec::CodecType::H264);
    c.h265->setVideoPreset(preset);
    c.h265->setAverageBitRate(bitRate);
    return c;
  }

  // Encodes moving-picture frames [first, first + count), one every 33 ms of virtual time.
  void encodeFrames(Codec& encoder, int width, int height, int first, int count) {
    for (int i = first; i < first + count; ++i) {
      encoder.h265->encode(makeMovingPicture(width, height, i), std::make_shared<TLKVideoFrameContext>());
      rt.advance(33);
    }
  }

  // Hands a received frame to a decoder with a fresh context parsed from the sent one's header.
  void receive(Codec& decoder, const RecordingH265Delegate::Frame& frame) {
    decoder.h265->decode(frame.bytes, TLKVideoFrameContext::initWithData(frame.context->toData(), logger));
  }
};

// The same frame with start codes in place of the length fields: a 4-byte code first, then 3- and
// 4-byte codes in turn.
std::vector<uint8_t> toStartCodes(std::span<const uint8_t> lengthPrefixed);

}  // namespace tlk::test
