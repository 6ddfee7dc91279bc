#pragma once

#include <string>

#include "Platform/Codec/VideoCodecFactory.h"

namespace tlk::codec {

struct LibavEncoderOptions {
  // x264/x265 speed preset; the encoders always run tuned for zero latency.
  std::string preset = "ultrafast";
  // Encoder threads; 0 lets the encoder choose.
  int threads = 0;
};

// Sessions on libavcodec: libx264 and libx265 encoders (no B-frames, one packet out per frame in,
// full-range output) and the native H.264 and HEVC decoders (low delay, single-threaded).
class LibavCodecFactory final : public VideoCodecFactory {
 public:
  explicit LibavCodecFactory(LibavEncoderOptions options = {});

  StatusOr<std::unique_ptr<CompressionSession>> createCompressionSession(
      int width, int height, CodecType codecType, CompressionOutputCallback output) override;
  StatusOr<std::unique_ptr<DecompressionSession>> createDecompressionSession(
      std::shared_ptr<const VideoFormatDescription> format, PixelFormat outputFormat, bool realTime,
      DecompressionOutputCallback output) override;
  Status isEncoderSupported(CodecType codecType, int width, int height) override;
  bool isDecoderSupported(CodecType codecType) override;

 private:
  LibavEncoderOptions options_;
};

}  // namespace tlk::codec
