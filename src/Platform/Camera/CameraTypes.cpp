/*
 * Maps camera pressure levels and frame drop reasons to the names used for them in text.
 */
#include "Platform/Camera/CameraTypes.h"

namespace tlk::camera {

const char* systemPressureLevelName(SystemPressureLevel level) {
  switch (level) {
    case SystemPressureLevel::Nominal:
      return "nominal";
    case SystemPressureLevel::Fair:
      return "fair";
    case SystemPressureLevel::Serious:
      return "serious";
    case SystemPressureLevel::Critical:
      return "critical";
    case SystemPressureLevel::Shutdown:
      return "shutdown";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer.
  return "unknown";
}

const char* dropReasonName(DropReason reason) {
  switch (reason) {
    case DropReason::FrameWasLate:
      return "FrameWasLate";
    case DropReason::OutOfBuffers:
      return "OutOfBuffers";
    case DropReason::Discontinuity:
      return "Discontinuity";
  }
  // Reached only for a value outside the three enumerators.
  return "unknown";
}

}  // namespace tlk::camera
