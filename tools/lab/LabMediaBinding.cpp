/*
 * Forwards the call manager's media requests, one by one, to a single audio engine.
 */
#include "LabMediaBinding.h"

#include "Audio/TLKAudioEngine.h"

namespace tlk::lab {

void LabMediaBinding::prepareAudioSession(bool speakerOn) {
  engine_->PrepareAudioSession();
  engine_->setSpeaker(speakerOn);
}

void LabMediaBinding::setMode(int mode) {
  engine_->setMode(uint16_t(mode));
}

void LabMediaBinding::setActiveParticipants(const std::vector<int64_t>& uids) {
  engine_->setActiveParticipants(uids);
}

// The transport session is set before Start; the speaker is turned on for media type 2 (audio and
// video) and off for audio, whatever prepareAudioSession chose.
void LabMediaBinding::startMedia(const std::shared_ptr<TLKTransportSession>& session, int64_t mediaType) {
  engine_->setTransportSession(session);
  engine_->setMediaType(mediaType);
  engine_->Start();
  engine_->setSpeaker(mediaType == 2);
}

// The engine stops before its transport session is detached.
void LabMediaBinding::stopMedia() {
  engine_->Stop();
  engine_->setTransportSession(nullptr);
}

void LabMediaBinding::setMute(bool muted) {
  engine_->setMute(muted);
}

}  // namespace tlk::lab
