/*
 * Builds a SampleBuffer, refusing only a non-empty block that arrives without a format
 * description; a null block or an empty one is accepted without a format.
 */
#include "Platform/Codec/SampleBuffer.h"

namespace tlk::codec {

StatusOr<std::shared_ptr<SampleBuffer>> SampleBuffer::create(
    std::shared_ptr<const BlockBuffer> data, std::shared_ptr<const VideoFormatDescription> format,
    MediaTime presentationTime, bool dependsOnOthers) {
  if (data && data->dataLength() > 0 && !format) return {kCodecParameterErr, nullptr};
  return {kCodecNoErr, std::shared_ptr<SampleBuffer>(new SampleBuffer(std::move(data), std::move(format),
                                                                      presentationTime, dependsOnOthers))};
}

}  // namespace tlk::codec
