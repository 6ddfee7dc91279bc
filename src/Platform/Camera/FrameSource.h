#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "Platform/Camera/CameraTypes.h"

namespace tlk::camera {

// What a virtual camera films. Called on the camera's delivery queue only.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // The picture of frame `frameNumber` at `size` (NV12 full range), taken at `captureWallMs`; null
  // when the source has no picture.
  virtual std::shared_ptr<codec::PixelBuffer> frame(int64_t frameNumber, Dimensions size,
                                                    int64_t captureWallMs) = 0;
  // A size of its own that every preset of the camera yields (a file's size); none when the source
  // draws at any size.
  virtual std::optional<Dimensions> nativeSize() const { return std::nullopt; }
};

// A moving test picture at any size: drifting waves, a travelling disc and a fine texture that
// changes every frame, with the frame number and the capture time stamped into the top band.
class SyntheticFrameSource final : public FrameSource {
 public:
  std::shared_ptr<codec::PixelBuffer> frame(int64_t frameNumber, Dimensions size,
                                            int64_t captureWallMs) override;
};

}  // namespace tlk::camera
