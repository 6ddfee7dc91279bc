/*
 * Forwards the application's own audio tracks to the engine's TLKExternalAudio, fetched under the
 * mutex on each call. Each method returns 0 without acting unless the engine is running and that
 * object exists. Otherwise it returns that object's result.
 */
#include "Audio/TLKAudioEngine.h"
#include "Audio/TLKExternalAudio.h"

namespace tlk {

std::shared_ptr<TLKExternalAudio> TLKAudioEngine::externalAudio() const {
  // Returns a shared copy, so the caller keeps the object alive after the lock is released.
  std::lock_guard lock(mutex_);
  return externalAudio_;
}

int32_t TLKAudioEngine::createExternalAudioTrack(const AudioStreamBasicDescription& format) {
  auto external = externalAudio();
  return isRunning_ && external ? external->createTrack(format) : 0;
}

int32_t TLKAudioEngine::destroyExternalAudioTrack(int32_t trackId) {
  auto external = externalAudio();
  return isRunning_ && external ? external->destroyTrack(trackId) : 0;
}

int32_t TLKAudioEngine::mixExternalAudio(std::span<const uint8_t> pcm, int32_t trackId) {
  auto external = externalAudio();
  return isRunning_ && external ? external->mixAudio(pcm, trackId) : 0;
}

int32_t TLKAudioEngine::setExternalAudioVolume(float volume, int32_t trackId) {
  auto external = externalAudio();
  return isRunning_ && external ? external->setAudioVolume(volume, trackId) : 0;
}

}  // namespace tlk
