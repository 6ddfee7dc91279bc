/*
 * Finds libx264 and libx265 encoders by name and the H.264 and HEVC decoders by codec ID. It hands
 * them, with the encoder options, to the libav session classes. standard() returns one shared
 * factory built with default options.
 */
#include "Platform/Codec/LibavCodecFactory.h"

#include "Platform/Codec/LibavCompressionSession.h"
#include "Platform/Codec/LibavDecompressionSession.h"
#include "Platform/Codec/LibavSupport.h"

namespace tlk::codec {
namespace {

const AVCodec* findEncoder(CodecType type) {
  switch (type) {
    case CodecType::H264:
      // Looked up by name, so a libavcodec without this encoder gives null and the callers report
      // kCodecNoEncoderErr.
      return avcodec_find_encoder_by_name("libx264");
    case CodecType::HEVC:
      return avcodec_find_encoder_by_name("libx265");
    case CodecType::None:
      break;
  }
  return nullptr;
}

const AVCodec* findDecoder(CodecType type) {
  switch (type) {
    case CodecType::H264:
      return avcodec_find_decoder(AV_CODEC_ID_H264);
    case CodecType::HEVC:
      return avcodec_find_decoder(AV_CODEC_ID_HEVC);
    case CodecType::None:
      break;
  }
  return nullptr;
}

}  // namespace

// A function-local static, built on first use and then returned on every call.
VideoCodecFactory& VideoCodecFactory::standard() {
  static LibavCodecFactory factory;
  return factory;
}

LibavCodecFactory::LibavCodecFactory(LibavEncoderOptions options) : options_(std::move(options)) {
  initialiseLibav();
}

StatusOr<std::unique_ptr<CompressionSession>> LibavCodecFactory::createCompressionSession(
    int width, int height, CodecType codecType, CompressionOutputCallback output) {
  const AVCodec* encoder = findEncoder(codecType);
  if (!encoder) return {kCodecNoEncoderErr, nullptr};
  return LibavCompressionSession::create(encoder, width, height, codecType, options_, std::move(output));
}

StatusOr<std::unique_ptr<DecompressionSession>> LibavCodecFactory::createDecompressionSession(
    std::shared_ptr<const VideoFormatDescription> format, PixelFormat outputFormat, bool realTime,
    DecompressionOutputCallback output) {
  if (!format) return {kCodecParameterErr, nullptr};
  // Decoders here only produce NV12 full range; any other output format is refused before a
  // decoder is looked for.
  if (outputFormat != PixelFormat::NV12FullRange) return {kCodecUnsupportedErr, nullptr};
  const AVCodec* decoder = findDecoder(format->codecType());
  if (!decoder) return {kCodecUnsupportedErr, nullptr};
  return LibavDecompressionSession::create(decoder, std::move(format), realTime, std::move(output));
}

Status LibavCodecFactory::isEncoderSupported(CodecType codecType, int width, int height) {
  // The same bounds that LibavCompressionSession::create checks.
  if (width < 1 || height < 1 || width > PixelBuffer::kMaxDimension || height > PixelBuffer::kMaxDimension) {
    return kCodecParameterErr;
  }
  return findEncoder(codecType) ? kCodecNoErr : kCodecNoEncoderErr;
}

bool LibavCodecFactory::isDecoderSupported(CodecType codecType) {
  return findDecoder(codecType) != nullptr;
}

}  // namespace tlk::codec
