#pragma once

#include "Platform/Codec/DecompressionSession.h"
#include "Platform/Codec/LibavSupport.h"
#include "Platform/Codec/PixelTransfer.h"

namespace tlk::codec {

// A native libavcodec H.264 / HEVC decoder fed length-prefixed frames through the format's decoder
// configuration record. Outputs NV12 full-range pictures.
class LibavDecompressionSession final : public DecompressionSession {
 public:
  // Parameter sets the decoder cannot use make creation fail.
  static StatusOr<std::unique_ptr<DecompressionSession>> create(
      const AVCodec* decoder, std::shared_ptr<const VideoFormatDescription> format, bool realTime,
      DecompressionOutputCallback output);

  bool canAcceptFormatDescription(const VideoFormatDescription& format) const override;
  Status decodeFrame(const SampleBuffer& sample, std::shared_ptr<void> frameReference) override;
  void invalidate() override;

 private:
  LibavDecompressionSession(std::shared_ptr<const VideoFormatDescription> format,
                            DecompressionOutputCallback output);
  Status readParameterSets();
  Status deliverFrames(const std::shared_ptr<void>& frameReference);

  std::shared_ptr<const VideoFormatDescription> format_;
  DecompressionOutputCallback output_;
  CodecContextPtr context_;
  PacketPtr packet_;
  FramePtr frame_;
  PixelTransfer transfer_;
};

}  // namespace tlk::codec
