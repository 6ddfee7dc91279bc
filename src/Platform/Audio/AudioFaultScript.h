#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/Audio/AudioTypes.h"

namespace tlk {

// Failures planned for the operations of the graph layer: an operation (or one property of
// AudioUnitSetProperty) ends with a given status for its next calls. Safe to use from any thread.
class AudioFaultScript {
 public:
  static constexpr int32_t kEveryTime = -1;

  // The next `times` calls fail (kEveryTime: all of them). Without `property` a fault matches every
  // call of the operation. Faults planned first are used first.
  void add(AudioOperation operation, OSStatus status, int32_t times,
           std::optional<AudioUnitPropertyAddress> property = std::nullopt);
  void clear();
  // The status of this call: a planned failure, which it uses up, or noErr.
  OSStatus take(AudioOperation operation, const AudioUnitPropertyAddress* property);

 private:
  struct Fault {
    AudioOperation operation;
    OSStatus status;
    int32_t timesLeft;
    std::optional<AudioUnitPropertyAddress> property;
  };
  std::mutex mutex_;
  std::vector<Fault> faults_;
};

}  // namespace tlk
