/*
 * Keeps a mutex-guarded list of planned failures, which add() appends to and take() consumes in
 * the order they were added. take() returns the status of the first fault whose operation matches
 * and whose property, if set, equals the call's.
 */
#include "Platform/Audio/AudioFaultScript.h"

namespace tlk {

void AudioFaultScript::add(AudioOperation operation, OSStatus status, int32_t times,
                           std::optional<AudioUnitPropertyAddress> property) {
  // Zero times or a noErr status plans nothing; any negative count means every call.
  if (times == 0 || status == noErr) return;
  std::lock_guard lock(mutex_);
  faults_.push_back({operation, status, times < 0 ? kEveryTime : times, property});
}

void AudioFaultScript::clear() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

OSStatus AudioFaultScript::take(AudioOperation operation, const AudioUnitPropertyAddress* property) {
  std::lock_guard lock(mutex_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->operation != operation) continue;
    if (it->property && (!property || *it->property != *property)) continue;
    const OSStatus status = it->status;
    // A counted fault is erased when its count reaches 0; kEveryTime faults never run out.
    if (it->timesLeft != kEveryTime && --it->timesLeft == 0) faults_.erase(it);
    return status;
  }
  return noErr;
}

}  // namespace tlk
