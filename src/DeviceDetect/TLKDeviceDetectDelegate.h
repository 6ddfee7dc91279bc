#pragma once

#include <string>

namespace tlk {

// What the device check could not do.
enum class TLKDeviceDetectError {
  AudioDevice,  // the sound device did not start, refused the format or went away
  Camera,       // no camera could be opened; the check goes on without pictures
  Recording,    // the recording file could not be created
  Playback,     // the file to play could not be opened
};

// The application's side of the device check; every callback is optional.
class TLKDeviceDetectDelegate {
 public:
  virtual ~TLKDeviceDetectDelegate() = default;
  // The smoothed microphone level after every captured block, on the capture thread.
  virtual void voiceVolume(float /*volume*/) {}
  // On the thread that found the failure; `description` says what failed and why, for the user.
  virtual void deviceDetectError(TLKDeviceDetectError /*error*/, const std::string& /*description*/) {}
};

}  // namespace tlk
