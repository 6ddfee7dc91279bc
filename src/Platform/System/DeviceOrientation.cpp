/*
 * Tracks a settable device orientation along with a nesting count of listeners; the orientation is
 * reported and changes are posted only while the count is above zero.
 */
#include "Platform/System/DeviceOrientation.h"

#include "Runtime/NotificationCenter.h"

namespace tlk {

void DeviceOrientationProvider::beginGeneratingDeviceOrientationNotifications() {
  std::lock_guard lock(mutex_);
  ++generating_;
}

void DeviceOrientationProvider::endGeneratingDeviceOrientationNotifications() {
  std::lock_guard lock(mutex_);
  // Extra ends keep the count at zero.
  if (generating_ > 0) --generating_;
}

bool DeviceOrientationProvider::isGeneratingDeviceOrientationNotifications() const {
  std::lock_guard lock(mutex_);
  return generating_ > 0;
}

int DeviceOrientationProvider::orientation() const {
  std::lock_guard lock(mutex_);
  return generating_ > 0 ? orientation_ : DeviceOrientationUnknown;
}

void DeviceOrientationProvider::setOrientation(int orientation) {
  if (orientation < DeviceOrientationUnknown || orientation > DeviceOrientationFaceDown) return;
  bool post = false;
  {
    std::lock_guard lock(mutex_);
    post = orientation != orientation_ && generating_ > 0;
    // The value is stored even while not generating: set 3 with the count at 0, then begin, and
    // orientation() reads 3 without any post.
    orientation_ = orientation;
  }
  if (post) notifications_.post(kDidChange, this);
}

}  // namespace tlk
