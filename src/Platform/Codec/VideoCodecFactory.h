#pragma once

#include <memory>

#include "Platform/Codec/CompressionSession.h"
#include "Platform/Codec/DecompressionSession.h"

namespace tlk::codec {

// Makes encoder and decoder sessions. The standard factory runs on libavcodec; tests may wrap it.
class VideoCodecFactory {
 public:
  virtual ~VideoCodecFactory() = default;

  virtual StatusOr<std::unique_ptr<CompressionSession>> createCompressionSession(
      int width, int height, CodecType codecType, CompressionOutputCallback output) = 0;
  virtual StatusOr<std::unique_ptr<DecompressionSession>> createDecompressionSession(
      std::shared_ptr<const VideoFormatDescription> format, PixelFormat outputFormat, bool realTime,
      DecompressionOutputCallback output) = 0;
  // kCodecNoErr when an encoder exists for the codec at that size, kCodecNoEncoderErr when none does.
  virtual Status isEncoderSupported(CodecType codecType, int width, int height) = 0;
  virtual bool isDecoderSupported(CodecType codecType) = 0;

  // Process-wide libavcodec factory (stateless).
  static VideoCodecFactory& standard();
};

}  // namespace tlk::codec
