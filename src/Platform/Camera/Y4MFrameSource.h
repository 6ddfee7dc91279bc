#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "Platform/Camera/FrameSource.h"

namespace tlk::camera {

// Pictures from a YUV4MPEG2 file with 4:2:0 chroma, played in a loop. Every frame comes at the
// file's own size, whatever size is asked for.
class Y4MFrameSource final : public FrameSource {
 public:
  // Null, with the reason in `error`, for a file that cannot be read or is not 8-bit 4:2:0.
  static std::unique_ptr<Y4MFrameSource> open(const std::string& path, std::string* error = nullptr);

  std::shared_ptr<codec::PixelBuffer> frame(int64_t frameNumber, Dimensions size,
                                            int64_t captureWallMs) override;
  std::optional<Dimensions> nativeSize() const override { return size_; }
  // Frames per second the file declares.
  double frameRate() const { return frameRate_; }

 private:
  Y4MFrameSource() = default;
  bool readFrame(codec::PixelBuffer& picture);

  std::ifstream file_;
  std::streampos firstFrame_;
  Dimensions size_;
  double frameRate_ = 30;
  std::string planes_;  // one frame of I420
};

}  // namespace tlk::camera
