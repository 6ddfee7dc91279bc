#pragma once

#include <mutex>

namespace tlk {

class NotificationCenter;

// Device orientation, as the platform numbers it.
enum DeviceOrientation : int {
  DeviceOrientationUnknown = 0,
  DeviceOrientationPortrait = 1,
  DeviceOrientationPortraitUpsideDown = 2,
  DeviceOrientationLandscapeLeft = 3,
  DeviceOrientationLandscapeRight = 4,
  DeviceOrientationFaceUp = 5,
  DeviceOrientationFaceDown = 6,
};

// How the device is held, independent of how the user interface is turned. There is no motion
// sensor here: the application (or a test) sets the orientation it measured. As on the platform,
// the orientation reads as unknown and no change is posted while nobody has started the updates.
class DeviceOrientationProvider {
 public:
  static constexpr const char* kDidChange = "DeviceOrientationDidChangeNotification";

  explicit DeviceOrientationProvider(NotificationCenter& notifications) : notifications_(notifications) {}

  // Updates nest: each begin needs its end.
  void beginGeneratingDeviceOrientationNotifications();
  void endGeneratingDeviceOrientationNotifications();
  bool isGeneratingDeviceOrientationNotifications() const;

  int orientation() const;
  // Values outside 0..6 are ignored. Posts kDidChange (object: this provider) on a change while
  // updates run.
  void setOrientation(int orientation);

 private:
  NotificationCenter& notifications_;
  mutable std::mutex mutex_;
  int orientation_ = DeviceOrientationPortrait;
  int generating_ = 0;
};

}  // namespace tlk
