// What the call manager passes between the application and the engines: app messages, audio and
// video forwards, and the engines' callbacks.
#include <set>

#include "Audio/TLKAudioEngine.h"
#include "Call/TLKCallConstants.h"
#include "Call/TLKCallManager.h"
#include "Call/TLKCallManagerDelegate.h"
#include "Data/TLKDataEngine.h"
#include "Transport/TLKSdwan.h"
#include "Video/TLKVideoEngine.h"

namespace tlk {

// ---- app messages

std::optional<TLKError> TLKCallManager::sendToDataChannel(std::span<const uint8_t> data, uint8_t type,
                                                          std::optional<int64_t> to) {
  // Without a data engine the call fails at once and nothing is queued.
  if (!deps_.dataEngine) return TLKError{TLKErrorDomain, TLKCallDataNotSentError, "no data channel", ""};
  // The payload is copied into an owned vector because each sendData overload is handed its bytes
  // by move; the caller's span stays untouched.
  std::vector<uint8_t> bytes(data.begin(), data.end());
  // The frame context carries only the caller's type, and its second field is always 0 here.
  const TLKDataFrameContext context{type, 0};
  // A present recipient selects the targeted sendData overload with that uid; an absent one uses
  // the overload without a recipient.
  const bool accepted = to ? deps_.dataEngine->sendData(std::move(bytes), context, *to)
                           : deps_.dataEngine->sendData(std::move(bytes), context);
  if (accepted) return std::nullopt;
  // Any refusal by sendData is reported as an oversize error. The detail uses data.size() because
  // bytes has already been moved. For example, a 70000-byte payload yields "70000 bytes, the data
  // channel carries at most" followed by kMaxDataMessageBytes.
  return TLKError{TLKErrorDomain, TLKCallDataNotSentError, "data too large",
                  format("%ld bytes, the data channel carries at most %ld", int64_t(data.size()),
                         int64_t(TLKTransportSession::kMaxDataMessageBytes))};
}

// All four sendApp overloads funnel into sendToDataChannel and differ only in the frame type and
// whether a recipient uid is given.
std::optional<TLKError> TLKCallManager::sendAppCommand(std::span<const uint8_t> data) {
  return sendToDataChannel(data, TLKDataFrameTypeAppCommand, std::nullopt);
}
std::optional<TLKError> TLKCallManager::sendAppCommand(std::span<const uint8_t> data, int64_t to) {
  return sendToDataChannel(data, TLKDataFrameTypeAppCommand, to);
}
std::optional<TLKError> TLKCallManager::sendAppData(std::span<const uint8_t> data) {
  return sendToDataChannel(data, TLKDataFrameTypeAppData, std::nullopt);
}
std::optional<TLKError> TLKCallManager::sendAppData(std::span<const uint8_t> data, int64_t to) {
  return sendToDataChannel(data, TLKDataFrameTypeAppData, to);
}

// Incoming frames are routed by context.type. App command and app data frames go to the delegates,
// and the sender uid is passed along. Video transform commands go only to the video engine. Every
// other type is dropped silently. The lambdas capture data and from by reference, so they rely on
// notifySync running them before this method returns.
void TLKCallManager::onDataReceived(std::span<const uint8_t> data, const TLKDataFrameContext& context,
                                    int64_t from) {
  switch (context.type) {
    case TLKDataFrameTypeAppCommand:
      notifySync([&](TLKCallManagerDelegate& d) { d.onAppCommandReceived(data, from); });
      break;
    case TLKDataFrameTypeAppData:
      notifySync([&](TLKCallManagerDelegate& d) { d.onAppDataReceived(data, from); });
      break;
    case TLKDataFrameTypeVideoTransformCommand:
      // With no video engine, a transform command is discarded and no delegate hears of it.
      if (deps_.videoEngine) deps_.videoEngine->onReceivedVideoTransformCommand(data, from);
      break;
    default:
      break;
  }
}

// ---- audio forwards

int32_t TLKCallManager::createExternalAudioTrack(const AudioStreamBasicDescription& format) {
  // Each audio forward below returns 0 when no audio engine is attached, and otherwise returns the
  // engine's own result unchanged.
  return deps_.audioEngine ? deps_.audioEngine->createExternalAudioTrack(format) : 0;
}
int32_t TLKCallManager::destroyExternalAudioTrack(int32_t trackId) {
  return deps_.audioEngine ? deps_.audioEngine->destroyExternalAudioTrack(trackId) : 0;
}
int32_t TLKCallManager::mixExternalAudio(std::span<const uint8_t> pcm, int32_t trackId) {
  return deps_.audioEngine ? deps_.audioEngine->mixExternalAudio(pcm, trackId) : 0;
}
int32_t TLKCallManager::setExternalAudioVolume(float volume, int32_t trackId) {
  return deps_.audioEngine ? deps_.audioEngine->setExternalAudioVolume(volume, trackId) : 0;
}
void TLKCallManager::setAudioRecorderEnabled(bool enabled) {
  if (deps_.audioEngine) deps_.audioEngine->setAudioRecorderEnabled(enabled);
}
// An absent list is passed on as absent. A present list becomes a set, so duplicates collapse: {5,
// 5, 7} becomes {5, 7}. An empty vector gives an empty set, which is distinct from an absent one.
void TLKCallManager::setAudioAcceptList(std::optional<std::vector<int64_t>> uids) {
  if (!deps_.audioEngine) return;
  std::optional<std::set<int64_t>> accepted;
  if (uids) accepted.emplace(uids->begin(), uids->end());
  deps_.audioEngine->setAudioAcceptList(std::move(accepted));
}

// ---- video forwards

bool TLKCallManager::isMirrorHorizontalUid(int64_t uid) const {
  // The mirror queries answer false when no video engine is attached; the setters below do nothing
  // in that case.
  return deps_.videoEngine && deps_.videoEngine->transforms().isMirrorHorizontalUid(uid);
}
bool TLKCallManager::isMirrorVerticalUid(int64_t uid) const {
  return deps_.videoEngine && deps_.videoEngine->transforms().isMirrorVerticalUid(uid);
}
void TLKCallManager::setMirrorHorizontal(bool mirror, int64_t uid) {
  if (deps_.videoEngine) deps_.videoEngine->transforms().setMirrorHorizontal(mirror, uid);
}
void TLKCallManager::setMirrorVertical(bool mirror, int64_t uid) {
  if (deps_.videoEngine) deps_.videoEngine->transforms().setMirrorVertical(mirror, uid);
}
void TLKCallManager::confirmVideoTransformUid(int64_t uid) {
  if (deps_.videoEngine) deps_.videoEngine->transforms().confirmVideoTransformUid(uid);
}
void TLKCallManager::cancelVideoTransformUid(int64_t uid) {
  if (deps_.videoEngine) deps_.videoEngine->transforms().cancelVideoTransformUid(uid);
}
void TLKCallManager::resetVideoTransformUid(int64_t uid) {
  if (deps_.videoEngine) deps_.videoEngine->transforms().resetVideoTransformUid(uid);
}
bool TLKCallManager::getBaseRect(TLKQuadrilateral& corners, int64_t uid, bool autoDetection) {
  // With no video engine this returns false and leaves corners as the caller passed them.
  return deps_.videoEngine && deps_.videoEngine->getBaseRect(corners, uid, autoDetection);
}
void TLKCallManager::setBaseRect(const TLKQuadrilateral& corners, int64_t uid) {
  if (deps_.videoEngine) deps_.videoEngine->setBaseRect(corners, uid);
}
void TLKCallManager::getPerspectiveRect(TLKQuadrilateral& corners, int64_t uid) const {
  // This returns nothing, so with no video engine corners is left unchanged and the caller gets no
  // signal of that.
  if (deps_.videoEngine) deps_.videoEngine->getPerspectiveRect(corners, uid);
}
void TLKCallManager::setPerspectiveRect(const TLKQuadrilateral& corners, int64_t uid) {
  if (deps_.videoEngine) deps_.videoEngine->setPerspectiveRect(corners, uid);
}
void TLKCallManager::autoPerspectiveTransform(int64_t uid) {
  if (deps_.videoEngine) deps_.videoEngine->autoPerspectiveTransform(uid);
}

// ---- engine callbacks

void TLKCallManager::onAudioVolume(int32_t volume, int64_t uid) {
  // The engine callbacks from here on relay their arguments unchanged to every delegate through
  // notifySync.
  notifySync([&](TLKCallManagerDelegate& d) { d.onAudioVolume(volume, uid); });
}
void TLKCallManager::onAudioVolumeOfSelf(int32_t volume) {
  notifySync([&](TLKCallManagerDelegate& d) { d.onAudioVolumeOfSelf(volume); });
}
void TLKCallManager::onAudioRecorderData(std::span<const uint8_t> data) {
  notifySync([&](TLKCallManagerDelegate& d) { d.onAudioRecorderData(data); });
}
void TLKCallManager::onLocalVideoFrameReady(const std::shared_ptr<codec::PixelBuffer>& picture,
                                            const TLKVideoFrameContext& context) {
  notifySync([&](TLKCallManagerDelegate& d) { d.onLocalVideoFrameReady(picture, context); });
}
void TLKCallManager::onRemoteVideoFrameReady(const std::shared_ptr<codec::PixelBuffer>& picture,
                                             const TLKVideoFrameContext& context, int64_t from) {
  notifySync([&](TLKCallManagerDelegate& d) { d.onRemoteVideoFrameReady(picture, context, from); });
}
void TLKCallManager::onStopAcceptVideo(bool stopped) {
  // Only a transition to stopped is reported; a false value produces no event at all.
  if (!stopped) return;
  // The stop-accept-video event is sent with a fixed second argument of 0.
  notifySync([](TLKCallManagerDelegate& d) { d.onCallEvent(TLKCallEventStopAcceptVideo, 0); });
}

}  // namespace tlk
