#pragma once

#include <cstdint>
#include <memory>

namespace tlk {

namespace codec {
class PixelBuffer;
}
class TLKVideoFrameContext;

// The call manager's side of the video engine: pictures as they reach the main thread, and the
// transport's low-bandwidth switch.
class TLKVideoEngineDelegate {
 public:
  virtual ~TLKVideoEngineDelegate() = default;
  virtual void onLocalVideoFrameReady(const std::shared_ptr<codec::PixelBuffer>& /*picture*/,
                                      const TLKVideoFrameContext& /*context*/) {}
  virtual void onRemoteVideoFrameReady(const std::shared_ptr<codec::PixelBuffer>& /*picture*/,
                                       const TLKVideoFrameContext& /*context*/, int64_t /*from*/) {}
  virtual void onStopAcceptVideo(bool /*stopped*/) {}
};

}  // namespace tlk
