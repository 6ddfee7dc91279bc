#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace tlk {

namespace camera {
class CaptureDevice;
struct CaptureSample;
}  // namespace camera
class TLKVideoFrameContext;

// Receiver of camera pictures (the video engine, or the device check), on the capture queue.
class TLKVideoCaptureDelegate {
 public:
  virtual ~TLKVideoCaptureDelegate() = default;
  virtual void onNewVideoCaptureData(const camera::CaptureSample& /*sample*/,
                                     const std::shared_ptr<TLKVideoFrameContext>& /*context*/) {}
};

// The cameras of the machine, in the order they are listed.
using TLKCameraList = std::function<std::vector<std::shared_ptr<camera::CaptureDevice>>()>;

}  // namespace tlk
