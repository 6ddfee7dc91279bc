// The application's settings: each is kept by the engine or the transport session it concerns.
#include <algorithm>

#include "Audio/TLKAudioEngine.h"
#include "Call/TLKCallManager.h"
#include "Call/TLKMediaBinding.h"
#include "CallQualityReport/TLKCallQualityMgr.h"
#include "CallQualityReport/TLKCallQualityReport.h"
#include "CallQualityReport/TLKQualitySections.h"
#include "Transport/TLKSdwan.h"
#include "Video/TLKVideoEngine.h"

namespace tlk {

// Each setting in this file follows one pattern: the setter logs and forwards to the injected
// engine, and does nothing when there is no engine. The getter returns the engine's value, or 0 or
// false without one, so a getter's 0 can mean a real 0 or no engine.
void TLKCallManager::setCameraPosition(int64_t position) {
  TLK_LOG(logger(), TLKLogLevelInfo, "setCameraPosition: %d", position);
  if (deps_.videoEngine) deps_.videoEngine->setCameraPosition(position);
}
int64_t TLKCallManager::cameraPosition() const {
  return deps_.videoEngine ? deps_.videoEngine->getCameraPosition() : 0;
}

void TLKCallManager::setVideoMaxBitrate(uint32_t kbps) {
  TLK_LOG(logger(), TLKLogLevelInfo, "setVideoMaxBitrate: %d", kbps);
  if (deps_.videoEngine) deps_.videoEngine->setVideoMaxBitrate(kbps);
}
uint32_t TLKCallManager::videoMaxBitrate() const {
  return deps_.videoEngine ? deps_.videoEngine->getVideoMaxBitrate() : 0;
}

void TLKCallManager::setBandwidthUpperLimit(uint32_t kbps) {
  TLK_LOG(logger(), TLKLogLevelInfo, "setBandwidthUpperLimit: %d", kbps);
  // The session is looked up on each call and not cached, so a limit reaches only the session that
  // is current at that moment.
  if (auto session = transportSession()) session->setBandwidthUpperLimit(kbps);
}
uint32_t TLKCallManager::bandwidthUpperLimit() const {
  auto session = transportSession();
  return session ? session->bandwidthUpperLimit() : 0;
}

void TLKCallManager::setVideoFramerate(int32_t framesPerSecond) {
  TLK_LOG(logger(), TLKLogLevelInfo, "setVideoFramerate: %d", framesPerSecond);
  if (deps_.videoEngine) deps_.videoEngine->setVideoFramerate(framesPerSecond);
}
int32_t TLKCallManager::videoFramerate() const {
  return deps_.videoEngine ? deps_.videoEngine->getVideoFramerate() : 0;
}

void TLKCallManager::setAudioQuality(int32_t quality) {
  TLK_LOG(logger(), TLKLogLevelInfo, "setAudioQuality: %d", quality);
  if (deps_.audioEngine) deps_.audioEngine->setAudioQuality(quality);
}
int32_t TLKCallManager::audioQuality() const {
  return deps_.audioEngine ? deps_.audioEngine->getAudioQuality() : 0;
}

// Unlike most setters here, this one writes no log line.
void TLKCallManager::setAudioSampleRate(int32_t rate) {
  if (deps_.audioEngine) deps_.audioEngine->setAudioSampleRate(rate);
}
int32_t TLKCallManager::audioSampleRate() const {
  return deps_.audioEngine ? deps_.audioEngine->getAudioSampleRate() : 0;
}

void TLKCallManager::setSpeaker(bool on) {
  TLK_LOG(logger(), TLKLogLevelInfo, "setSpeaker: %d", on);
  if (deps_.audioEngine) deps_.audioEngine->setSpeaker(on);
}
bool TLKCallManager::isSpeakerOn() const {
  // With `&&` there is no engine call when the engine is absent, so the answer is then false.
  return deps_.audioEngine && deps_.audioEngine->isSpeakerOn();
}

void TLKCallManager::setMute(bool muted) {
  TLK_LOG(logger(), TLKLogLevelInfo, "setMute: %d", muted);
  // Through the binding: it is the call's one hold on the audio engine.
  deps_.media->setMute(muted);
}
bool TLKCallManager::isMuted() const {
  return deps_.audioEngine && deps_.audioEngine->isMuted();
}

void TLKCallManager::setCameraOn(bool on) {
  TLK_LOG(logger(), TLKLogLevelInfo, "setCameraOn: %d", on);
  if (deps_.videoEngine) deps_.videoEngine->setCameraOn(on);
}
bool TLKCallManager::isCameraOn() const {
  return deps_.videoEngine && deps_.videoEngine->isCameraOn();
}

void TLKCallManager::setDenoiseLevel(int32_t level) {
  TLK_LOG(logger(), TLKLogLevelInfo, "setDenoiseLevel: %d", level);
  if (deps_.audioEngine) deps_.audioEngine->setDenoiseLevel(level);
}
int32_t TLKCallManager::denoiseLevel() const {
  return deps_.audioEngine ? deps_.audioEngine->getDenoiseLevel() : 0;
}

void TLKCallManager::setMaxAudioMixingNumber(int32_t number) {
  TLK_LOG(logger(), TLKLogLevelInfo, "setMaxAudioMixingNumber: %d", number);
  // The mixing number maps to the engine's `setMaxMixNum` and `getMaxMixNum`.
  if (deps_.audioEngine) deps_.audioEngine->setMaxMixNum(number);
}
int32_t TLKCallManager::maxAudioMixingNumber() const {
  return deps_.audioEngine ? deps_.audioEngine->getMaxMixNum() : 0;
}

void TLKCallManager::setVideoCodecH264Preferred(bool preferred) {
  TLK_LOG(logger(), TLKLogLevelInfo, "setVideoCodecH264Preferred: %d", preferred);
  if (deps_.videoEngine) deps_.videoEngine->setVideoCodecH264Preferred(preferred);
}
bool TLKCallManager::isH264Preferred() const {
  return deps_.videoEngine && deps_.videoEngine->isH264Preferred();
}

void TLKCallManager::setP2pEnabledRatio(int32_t ratio) {
  TLK_LOG(logger(), TLKLogLevelInfo, "setP2pEnabledRatio: %d", ratio);
  // The sdwan object keeps this value itself, so it needs neither an engine nor a transport
  // session.
  deps_.sdwan.setP2pEnabledRatio(ratio);
  deps_.quality.lastQualityData(
      [applied = deps_.sdwan.p2pEnabledRatio()](const std::shared_ptr<TLKCallQualityReport>& report) {
        // The callback may get a null report, for example when no report exists yet; nothing is
        // recorded then.
        if (report) report->sectionModels().important().p2pInfo.setSetRate(applied);
      });
}
int32_t TLKCallManager::p2pEnabledRatio() const {
  return deps_.sdwan.p2pEnabledRatio();
}

void TLKCallManager::setGreenCurtain(bool on) {
  // The green-curtain, AEC and preferred-mode setters log nothing and follow the same rule of
  // skipping when there is no engine.
  if (deps_.videoEngine) deps_.videoEngine->setGreenCurtain(on);
}
bool TLKCallManager::isGreenCurtainOn() const {
  return deps_.videoEngine && deps_.videoEngine->isGreenCurtainOn();
}
void TLKCallManager::setGreenCurtainBackground(const std::shared_ptr<const ui::Image>& image) {
  // The image is handed over as a shared pointer to const, so the engine shares it without being
  // able to change it.
  if (deps_.videoEngine) deps_.videoEngine->setGreenCurtainBackground(image);
}

void TLKCallManager::setAlterAECEnabled(bool enabled) {
  if (deps_.audioEngine) deps_.audioEngine->setAlterAECEnabled(enabled);
}
bool TLKCallManager::alterAECEnabled() const {
  return deps_.audioEngine && deps_.audioEngine->isAlterAECEnabled();
}

void TLKCallManager::setAudioPreferredMode(int32_t mode) {
  if (deps_.audioEngine) deps_.audioEngine->setAudioPreferredMode(mode);
}
void TLKCallManager::setVideoPreferredMode(int32_t mode) {
  if (deps_.videoEngine) deps_.videoEngine->setVideoPreferredMode(mode);
}
void TLKCallManager::setCallkitIcon(std::vector<uint8_t> imageData) {
  // The bytes are taken by value and moved on, so a caller passing a temporary avoids a copy.
  if (deps_.callKit) deps_.callKit->setIconTemplateImageData(std::move(imageData));
}

void TLKCallManager::setTransportationEncryptionEnabled(bool enabled) {
  // Encryption and the low-end flag live in sdwan, not in an engine or session, so they can be set
  // outside a call.
  deps_.sdwan.setTransportationEncryptionEnabled(enabled);
}
bool TLKCallManager::isTransportationEncryptionEnabled() const {
  return deps_.sdwan.isTransportationEncryptionEnabled();
}
void TLKCallManager::setForceLowEnd(bool lowEnd) {
  // This writes the device-policy flag directly. There is no log line and no getter for it in this
  // file.
  deps_.sdwan.devicePolicy().isLowEndDevice = lowEnd;
}

std::array<int32_t, 7> TLKCallManager::networkInfo(int64_t uid) const {
  auto session = transportSession();
  // Without a session the answer is a value-initialised array of seven zeros.
  return session ? session->networkInfo(uid) : std::array<int32_t, 7>{};
}

}  // namespace tlk
