#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Platform/Codec/PixelBuffer.h"

namespace tlk::camera {

// Platform values, kept as the callers compare them.
enum CaptureDevicePosition : int64_t {
  CaptureDevicePositionUnspecified = 0,
  CaptureDevicePositionBack = 1,
  CaptureDevicePositionFront = 2,
};

enum CaptureVideoOrientation : int64_t {
  CaptureVideoOrientationPortrait = 1,
  CaptureVideoOrientationPortraitUpsideDown = 2,
  CaptureVideoOrientationLandscapeRight = 3,
  CaptureVideoOrientationLandscapeLeft = 4,
};

// Session presets by name: a size, or a quality class the device maps to a size of its own.
namespace preset {
inline constexpr const char* k3840x2160 = "3840x2160";
inline constexpr const char* k1920x1080 = "1920x1080";
inline constexpr const char* k1280x720 = "1280x720";
inline constexpr const char* k640x480 = "640x480";
inline constexpr const char* k352x288 = "352x288";
inline constexpr const char* kHigh = "high";
inline constexpr const char* kMedium = "medium";
inline constexpr const char* kLow = "low";
}  // namespace preset

struct Dimensions {
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const Dimensions&) const = default;
};

enum class SystemPressureLevel { Nominal, Fair, Serious, Critical, Shutdown };
const char* systemPressureLevelName(SystemPressureLevel level);

// Bits of `SystemPressureState::factors`.
enum : uint32_t {
  SystemPressureFactorNone = 0,
  SystemPressureFactorSystemTemperature = 1,
  SystemPressureFactorPeakPower = 2,
  SystemPressureFactorDepthModuleTemperature = 4,
};

struct SystemPressureState {
  SystemPressureLevel level = SystemPressureLevel::Nominal;
  uint32_t factors = SystemPressureFactorNone;
};

enum class DropReason { FrameWasLate, OutOfBuffers, Discontinuity };
const char* dropReasonName(DropReason reason);

// One camera frame as delivered: a picture with its capture time, or (from a faulty camera) an
// invalid sample or one without a picture.
struct CaptureSample {
  bool isValid = true;
  std::shared_ptr<codec::PixelBuffer> imageBuffer;
  int64_t captureWallMs = 0;
  int64_t frameNumber = 0;
  size_t numSamples() const { return imageBuffer ? 1 : 0; }
};

struct FrameRateRange {
  double minFrameRate = 1;
  double maxFrameRate = 30;
  bool contains(double fps) const { return fps >= minFrameRate && fps <= maxFrameRate; }
};

}  // namespace tlk::camera
