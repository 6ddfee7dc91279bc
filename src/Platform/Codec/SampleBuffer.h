#pragma once

#include <cstddef>
#include <memory>

#include "Platform/Codec/BlockBuffer.h"
#include "Platform/Codec/CodecTypes.h"
#include "Platform/Codec/VideoFormatDescription.h"

namespace tlk::codec {

// One coded frame: its bytes (length-prefixed NAL units), the format they are coded in, its
// presentation time and whether it depends on other frames. An empty block makes a sample with no
// samples; a sample without a block is one whose data never arrived (a dropped frame).
class SampleBuffer {
 public:
  // Fails with kCodecParameterErr when a non-empty block comes without a format description.
  static StatusOr<std::shared_ptr<SampleBuffer>> create(std::shared_ptr<const BlockBuffer> data,
                                                        std::shared_ptr<const VideoFormatDescription> format,
                                                        MediaTime presentationTime = {},
                                                        bool dependsOnOthers = true);

  const std::shared_ptr<const BlockBuffer>& dataBuffer() const { return data_; }
  bool dataIsReady() const { return data_ != nullptr; }
  const std::shared_ptr<const VideoFormatDescription>& formatDescription() const { return format_; }
  size_t numSamples() const { return data_ && data_->dataLength() > 0 ? 1 : 0; }
  size_t totalSampleSize() const { return data_ ? data_->dataLength() : 0; }
  MediaTime presentationTimeStamp() const { return presentationTime_; }
  // False for a key frame: one that decodes without any other.
  bool dependsOnOthers() const { return dependsOnOthers_; }

 private:
  SampleBuffer(std::shared_ptr<const BlockBuffer> data, std::shared_ptr<const VideoFormatDescription> format,
               MediaTime presentationTime, bool dependsOnOthers)
      : data_(std::move(data)),
        format_(std::move(format)),
        presentationTime_(presentationTime),
        dependsOnOthers_(dependsOnOthers) {}

  std::shared_ptr<const BlockBuffer> data_;
  std::shared_ptr<const VideoFormatDescription> format_;
  MediaTime presentationTime_;
  bool dependsOnOthers_;
};

}  // namespace tlk::codec
