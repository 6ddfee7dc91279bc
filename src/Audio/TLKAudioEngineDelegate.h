#pragma once

#include <cstdint>
#include <span>

namespace tlk {

// The call manager's side: volumes on the main queue, recorder data on the capture thread.
class TLKAudioEngineDelegate {
 public:
  virtual ~TLKAudioEngineDelegate() = default;
  virtual void onAudioVolume(int32_t /*volume*/, int64_t /*uid*/) {}
  virtual void onAudioVolumeOfSelf(int32_t /*volume*/) {}
  virtual void onAudioRecorderData(std::span<const uint8_t> /*data*/) {}
};

}  // namespace tlk
