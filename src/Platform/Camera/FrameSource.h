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
  // Marks for measuring lip sync: pictures captured within `flashMs` after each multiple of
  // `flashPeriodMs` of the wall clock are white below the stamp band (a flash); 0: never.
  struct Marks {
    int64_t flashPeriodMs = 0;
    int64_t flashMs = 100;
  };
  SyntheticFrameSource() = default;
  explicit SyntheticFrameSource(Marks marks) : marks_(marks) {}

  std::shared_ptr<codec::PixelBuffer> frame(int64_t frameNumber, Dimensions size,
                                            int64_t captureWallMs) override;
  // Whether a picture captured at `captureWallMs` shows a flash.
  bool isFlash(int64_t captureWallMs) const {
    return marks_.flashPeriodMs > 0 && captureWallMs % marks_.flashPeriodMs < marks_.flashMs;
  }

 private:
  Marks marks_;
};

}  // namespace tlk::camera
