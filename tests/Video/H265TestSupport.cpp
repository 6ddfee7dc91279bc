/*
 * Wraps the standard codec factory's sessions so tests can make encoding or decoding fail on
 * demand, and count what reached the codec. Each wrapper owns the real session and keeps a
 * reference to the factory. It reads the factory's switches on every call, so flipping a flag also
 * affects sessions made earlier. The factory must therefore outlive every session it hands out.
 * toStartCodes rewrites a length-prefixed frame into start-code form for tests that feed that
 * layout.
 */
#include "Video/H265TestSupport.h"

#include "Video/TLKNaluFrame.h"

namespace tlk::test {
namespace {

class FaultyCompressionSession final : public codec::CompressionSession {
 public:
  // Only a reference to the factory is stored, so the session must not be used after the factory
  // is destroyed.
  FaultyCompressionSession(std::unique_ptr<codec::CompressionSession> inner,
                           FaultInjectingCodecFactory& factory)
      : inner_(std::move(inner)), factory_(factory) {}

  codec::Status setAverageBitRate(int64_t v) override { return inner_->setAverageBitRate(v); }
  codec::Status setDataRateLimits(std::span<const codec::DataRateLimit> v) override {
    return inner_->setDataRateLimits(v);
  }
  codec::Status setExpectedFrameRate(double v) override { return inner_->setExpectedFrameRate(v); }
  codec::Status setMaxKeyFrameIntervalDuration(double v) override {
    return inner_->setMaxKeyFrameIntervalDuration(v);
  }
  codec::Status setProfileLevel(codec::ProfileLevel v) override { return inner_->setProfileLevel(v); }
  codec::Status setH264EntropyMode(codec::H264EntropyMode v) override {
    return inner_->setH264EntropyMode(v);
  }
  codec::Status setAllowFrameReordering(bool v) override { return inner_->setAllowFrameReordering(v); }
  codec::Status encodeFrame(const std::shared_ptr<codec::PixelBuffer>& picture, codec::MediaTime pts,
                            codec::MediaTime duration, bool force, std::shared_ptr<void> reference) override {
    // The flag is read per frame, and a refused frame never reaches the real session, so it cannot
    // produce an output.
    if (factory_.failEncodeFrames) return codec::kCodecBadDataErr;
    return inner_->encodeFrame(picture, pts, duration, force, std::move(reference));
  }
  codec::Status completeFrames() override { return inner_->completeFrames(); }
  void invalidate() override { inner_->invalidate(); }

 private:
  std::unique_ptr<codec::CompressionSession> inner_;
  FaultInjectingCodecFactory& factory_;
};

class FaultyDecompressionSession final : public codec::DecompressionSession {
 public:
  FaultyDecompressionSession(std::unique_ptr<codec::DecompressionSession> inner,
                             FaultInjectingCodecFactory& factory)
      : inner_(std::move(inner)), factory_(factory) {}

  bool canAcceptFormatDescription(const codec::VideoFormatDescription& format) const override {
    return inner_->canAcceptFormatDescription(format);
  }
  codec::Status decodeFrame(const codec::SampleBuffer& sample, std::shared_ptr<void> reference) override {
    // Counted before the failure check, so decodeSubmissions includes frames that were then
    // refused.
    ++factory_.decodeSubmissions;
    if (factory_.failDecodeFrames) return codec::kCodecBadDataErr;
    return inner_->decodeFrame(sample, std::move(reference));
  }
  void invalidate() override { inner_->invalidate(); }

 private:
  std::unique_ptr<codec::DecompressionSession> inner_;
  FaultInjectingCodecFactory& factory_;
};

}  // namespace

codec::StatusOr<std::unique_ptr<codec::CompressionSession>>
FaultInjectingCodecFactory::createCompressionSession(int width, int height, codec::CodecType type,
                                                     codec::CompressionOutputCallback output) {
  auto made = real_.createCompressionSession(width, height, type, std::move(output));
  // A failed creation is returned unchanged and is not counted in encoderCreations.
  if (!made.ok()) return made;
  ++encoderCreations;
  // On success the real session moves into the wrapper, which then owns it.
  return {codec::kCodecNoErr, std::make_unique<FaultyCompressionSession>(std::move(made.value), *this)};
}

codec::StatusOr<std::unique_ptr<codec::DecompressionSession>>
FaultInjectingCodecFactory::createDecompressionSession(
    std::shared_ptr<const codec::VideoFormatDescription> format, codec::PixelFormat outputFormat,
    bool realTime, codec::DecompressionOutputCallback output) {
  auto made = real_.createDecompressionSession(std::move(format), outputFormat, realTime, std::move(output));
  if (!made.ok()) return made;
  ++decoderCreations;
  return {codec::kCodecNoErr, std::make_unique<FaultyDecompressionSession>(std::move(made.value), *this)};
}

codec::Status FaultInjectingCodecFactory::isEncoderSupported(codec::CodecType type, int width, int height) {
  // Only HEVC encoding can be switched off; H.264 encoding and all decoder queries still go to the
  // real factory.
  if (hevcUnsupported && type == codec::CodecType::HEVC) return codec::kCodecNoEncoderErr;
  return real_.isEncoderSupported(type, width, height);
}

// Each unit starts with a 4-byte big-endian length, which is replaced by a start code: units 0 and
// 1 get 00 00 00 01, unit 2 gets 00 00 01, unit 3 gets the 4-byte code, and so on. The loop stops
// when fewer than 4 bytes remain, so trailing bytes shorter than a length field are dropped.
std::vector<uint8_t> toStartCodes(std::span<const uint8_t> lengthPrefixed) {
  std::vector<uint8_t> out;
  size_t pos = 0;
  for (int unit = 0; pos + 4 <= lengthPrefixed.size(); ++unit) {
    const size_t length = readUInt32BE(lengthPrefixed, pos);
    if (unit == 0 || unit % 2 == 1) out.push_back(0);
    out.insert(out.end(), {0, 0, 1});
    // Copies exactly `length` payload bytes after the length field; the next unit starts right
    // after them.
    out.insert(out.end(), lengthPrefixed.begin() + pos + 4, lengthPrefixed.begin() + pos + 4 + length);
    pos += 4 + length;
  }
  return out;
}

}  // namespace tlk::test
