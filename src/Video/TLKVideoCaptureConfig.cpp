/*
 * Picks and applies camera settings for TLKVideoCapture; the Locked helpers expect lock_ held, and
 * the preset and position ones also need captureSession_ set. Presets are ranked by their height
 * from a fixed table, and a requested preset is lowered to the best one the attached device
 * supports, never raised. A position change swaps the device input inside one configuration block,
 * puts the old input back if the new one is refused, then reapplies orientation, mirroring, focus
 * and frame rate. Preset and position changes reapply the frame rate as frameRate_ divided by the
 * pressure divisor, at least 1.
 */
#include <algorithm>
#include <map>

#include "Transport/TLKSdwan.h"
#include "Video/TLKVideoCapture.h"

namespace tlk {

using namespace camera;

namespace {

const std::map<std::string, int32_t>& presetTable() {
  // Presets missing here, such as Medium and Low, rank as 0 in presetHeight, so a device best of
  // that kind never lowers a request. High ranks with 720p.
  static const std::map<std::string, int32_t> table{{preset::k3840x2160, 2160}, {preset::k1920x1080, 1080},
                                                    {preset::k1280x720, 720},   {preset::k640x480, 480},
                                                    {preset::k352x288, 288},    {preset::kHigh, 720}};
  return table;
}

}  // namespace

int32_t TLKVideoCapture::presetHeight(const std::string& preset) const {
  auto it = presetTable().find(preset);
  return it == presetTable().end() ? 0 : it->second;
}

// Codes 4 to 7 map to fixed sizes; any other code gives High, whose code in codeForPreset is 0.
std::string TLKVideoCapture::presetForCode(int64_t videoPreset) {
  switch (videoPreset) {
    case 4:
      return preset::k640x480;
    case 5:
      return preset::k1280x720;
    case 6:
      return preset::k1920x1080;
    case 7:
      return preset::k3840x2160;
    default:
      return preset::kHigh;
  }
}

int64_t TLKVideoCapture::codeForPreset(const std::string& preset) {
  if (preset == preset::k3840x2160) return 7;
  if (preset == preset::k1920x1080) return 6;
  if (preset == preset::k1280x720) return 5;
  if (preset == preset::k640x480) return 4;
  return 0;
}

std::string TLKVideoCapture::getPresetForDeviceLocked(const CaptureDevice& device) const {
  // Tried from largest to smallest, so the first supported entry is the device's biggest preset;
  // Low is returned when none match.
  for (const char* p : {preset::k3840x2160, preset::k1920x1080, preset::k1280x720, preset::k640x480,
                        preset::k352x288, preset::kHigh, preset::kMedium}) {
    if (device.supportsSessionPreset(p)) return p;
  }
  return preset::kLow;
}

// Example: a request for 3840x2160 on a camera whose best is 1920x1080 compares 1080 < 2160 and
// sets 1920x1080. If the session refuses the chosen preset, High is set without a check. The
// function returns true on every path, and preset_ records what was set.
bool TLKVideoCapture::SetCaptureSessionPresetLocked(const std::string& requested) {
  std::string preset = requested;
  if (videoDeviceInput_) {
    const std::string best = getPresetForDeviceLocked(*videoDeviceInput_->device());
    if (presetHeight(best) < presetHeight(preset)) preset = best;
  }
  if (!captureSession_->canSetSessionPreset(preset)) {
    TLK_LOG(service_.logger(), TLKLogLevelWarning, "fail to set preset %@", preset);
    preset = preset::kHigh;
  }
  captureSession_->setSessionPreset(preset);
  preset_ = preset;
  reapplyFrameRateLocked();
  return true;
}

bool TLKVideoCapture::reapplyFrameRateLocked() {
  // Example: frameRate_ 30 with divisor 3 gives 10; frameRate_ 2 with divisor 3 gives 0, which
  // std::max raises to 1.
  return SetCaptureFrameRateLocked(std::max(1, frameRate_ / reduceFrameRateForPressureState_));
}

bool TLKVideoCapture::SetCameraPositionLocked(int64_t position) {
  TLKLogger& logger = service_.logger();
  captureSession_->beginConfiguration();
  // The guard commits the configuration on every return, the early failures included.
  struct Commit {
    CaptureSession& session;
    ~Commit() { session.commitConfiguration(); }
  } commit{*captureSession_};
  TLK_LOG(logger, TLKLogLevelInfo, "set camera position: %ld", position);

  const auto devices = cameras_ ? cameras_() : std::vector<std::shared_ptr<CaptureDevice>>{};
  auto match = std::find_if(devices.begin(), devices.end(),
                            [&](const auto& d) { return d && d->position() == position; });
  std::shared_ptr<CaptureDevice> device = match != devices.end() ? *match : nullptr;
  // With no camera at the requested position the first listed camera is used; with an empty list
  // device stays null.
  if (!device && !devices.empty()) device = devices.front();

  std::string error;
  if (device) {
    const std::string best = getPresetForDeviceLocked(*device);
    TLK_LOG(logger, TLKLogLevelInfo, "preset supported:%@", best);
    // Only lowers preset_: a camera that supports more than the stored preset leaves it as it is.
    if (presetHeight(best) < presetHeight(preset_)) {
      if (device->supportsSessionPreset(best)) {
        preset_ = best;
        captureSession_->setSessionPreset(best);
      } else {
        TLK_LOG(logger, TLKLogLevelWarning, "fail to set preset %@", best);
      }
    }
  }
  auto input = CaptureDeviceInput::create(device, &error);
  if (!input) {
    TLK_LOG(logger, TLKLogLevelError, "failed to get videoDeviceInput: %@", error);
    return false;
  }
  auto old = videoDeviceInput_;
  // The old input is taken out before the new one is tested and put back if the new one is
  // refused, so a failed switch leaves the previous camera attached.
  if (old) captureSession_->removeInput(old);
  if (!captureSession_->canAddInput(input)) {
    if (old) {
      TLK_LOG(logger, TLKLogLevelWarning, "摄像头没有切换成功");
      captureSession_->addInput(old);
    }
    return false;
  }
  captureSession_->addInput(input);
  videoDeviceInput_ = input;
  // The input may have brought the session back to its default class; the stored preset rules.
  if (captureSession_->sessionPreset() != preset_ && captureSession_->canSetSessionPreset(preset_)) {
    captureSession_->setSessionPreset(preset_);
  }

  // Orientation and mirroring are set again for the new input; mirroring is on only for the front
  // camera with mirror_ set and support present.
  if (videoDataOutput_) {
    auto& connection = videoDataOutput_->connection();
    connection.setVideoOrientation(CaptureVideoOrientation(cameraOrientation_));
    connection.setVideoMirrored(connection.isVideoMirroringSupported() &&
                                position == CaptureDevicePositionFront && mirror_);
  }
  // Continuous autofocus is turned on where the device supports it; a lock failure is only logged
  // and the switch still counts as done.
  if (device->lockForConfiguration(&error)) {
    if (device->isContinuousAutoFocusSupported()) device->setContinuousAutoFocus(true);
    device->unlockForConfiguration();
  } else {
    TLK_LOG(logger, TLKLogLevelWarning, "lock video input device error:%@", error);
  }
  reapplyFrameRateLocked();
  return true;
}

// Returns false when no camera is attached, the device cannot be locked, or fps lies outside its
// range. frameRate_ is not changed here, so callers keep whatever they stored.
bool TLKVideoCapture::SetCaptureFrameRateLocked(int32_t fps) {
  TLKLogger& logger = service_.logger();
  TLK_LOG(logger, TLKLogLevelInfo, "set camera frameRate: %d", fps);
  if (!videoDeviceInput_) return false;
  CaptureDevice& device = *videoDeviceInput_->device();
  std::string error;
  if (!device.lockForConfiguration(&error)) {
    TLK_LOG(logger, TLKLogLevelWarning, "lock video input device error:%@", error);
    return false;
  }
  bool applied = false;
  if (!device.frameRateRange().contains(fps)) {
    TLK_LOG(logger, TLKLogLevelWarning, "frameRate not supported");
  } else {
    device.setFrameRate(fps);
    applied = true;
  }
  device.unlockForConfiguration();
  return applied;
}

}  // namespace tlk
