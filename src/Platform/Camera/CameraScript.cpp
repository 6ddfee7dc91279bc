/*
 * Holds a camera script behind one mutex. The pressure state and the two failure flags are plain
 * settings. Dropped and bad frames are queued as one plan per frame, which takeFramePlan consumes
 * in order.
 */
#include "Platform/Camera/CameraScript.h"

namespace tlk::camera {

void CameraScript::setSystemPressure(SystemPressureLevel level, uint32_t factors) {
  std::lock_guard lock(mutex_);
  // Level and factors are replaced together.
  pressure_ = {level, factors};
}

SystemPressureState CameraScript::systemPressure() const {
  std::lock_guard lock(mutex_);
  return pressure_;
}

void CameraScript::dropFrames(int32_t count, DropReason reason) {
  std::lock_guard lock(mutex_);
  // A count of zero or less plans nothing; each plan queued here has only its drop reason set.
  for (int32_t i = 0; i < count; ++i) plans_.push_back({reason, std::nullopt});
}

void CameraScript::deliverBadFrames(int32_t count, BadFrame kind) {
  std::lock_guard lock(mutex_);
  // Each plan queued here has only its bad-frame kind set, after any plans already waiting.
  for (int32_t i = 0; i < count; ++i) plans_.push_back({std::nullopt, kind});
}

void CameraScript::setFailLock(bool fail) {
  std::lock_guard lock(mutex_);
  failLock_ = fail;
}

void CameraScript::setFailOpen(bool fail) {
  std::lock_guard lock(mutex_);
  failOpen_ = fail;
}

bool CameraScript::failLock() const {
  std::lock_guard lock(mutex_);
  return failLock_;
}

bool CameraScript::failOpen() const {
  std::lock_guard lock(mutex_);
  return failOpen_;
}

CameraScript::FramePlan CameraScript::takeFramePlan() {
  std::lock_guard lock(mutex_);
  // With nothing planned, the returned plan has neither field set, so the frame is neither dropped
  // nor bad.
  if (plans_.empty()) return {};
  FramePlan plan = plans_.front();
  plans_.pop_front();
  return plan;
}

}  // namespace tlk::camera
