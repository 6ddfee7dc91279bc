#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "Platform/Camera/CameraTypes.h"

namespace tlk::camera {

// Frames a faulty camera delivers in place of a good one.
enum class BadFrame { Invalid, Empty, WrongSize, WrongFormat };

// What a test or the demo makes a virtual camera do: the device's thermal pressure, frames dropped
// with a reason, bad frames, and failures of configuration. Planned events are used in order. Safe
// to use from any thread.
class CameraScript {
 public:
  void setSystemPressure(SystemPressureLevel level, uint32_t factors = SystemPressureFactorSystemTemperature);
  SystemPressureState systemPressure() const;

  // The next `count` frames are dropped with `reason` instead of delivered.
  void dropFrames(int32_t count, DropReason reason);
  // The next `count` frames come as `kind`.
  void deliverBadFrames(int32_t count, BadFrame kind);
  // Locking the camera for configuration, or opening it as an input, fails while set.
  void setFailLock(bool fail);
  void setFailOpen(bool fail);
  bool failLock() const;
  bool failOpen() const;

  struct FramePlan {
    std::optional<DropReason> drop;
    std::optional<BadFrame> bad;
  };
  // What happens to the next frame; uses up one planned event.
  FramePlan takeFramePlan();

 private:
  mutable std::mutex mutex_;
  SystemPressureState pressure_;
  std::deque<FramePlan> plans_;
  bool failLock_ = false;
  bool failOpen_ = false;
};

}  // namespace tlk::camera
