/*
 * Forwards the call flow's media requests to the audio, data and optional video engines held in
 * `engines_`, and attaches the stored delegates as engines start and detaches them as they stop.
 * The audio and data engines are dereferenced without a check, so both must be present; every
 * video step first checks for a video engine. `startMedia` wires the transport session into video
 * (media type 2 only), then data, then audio; `stopMedia` unwinds audio first, then video, then
 * data.
 */
#include "Call/Media/TLKEngineMediaBinding.h"

#include "Audio/TLKAudioEngine.h"
#include "Data/TLKDataEngine.h"
#include "Video/TLKVideoEngine.h"

namespace tlk {

TLKEngineMediaBinding::TLKEngineMediaBinding(Engines engines, Delegates delegates)
    : engines_(std::move(engines)), delegates_(std::move(delegates)) {}

void TLKEngineMediaBinding::prepareAudioSession(bool speakerOn) {
  engines_.audio->PrepareAudioSession();
  engines_.audio->setSpeaker(speakerOn);
}

void TLKEngineMediaBinding::setMode(int mode) {
  engines_.audio->setMode(static_cast<uint16_t>(mode));
  // The cast wraps values outside 0..65535, so a mode of 65536 reaches the engines as 0.
  if (engines_.video) engines_.video->setMode(static_cast<uint16_t>(mode));
}

void TLKEngineMediaBinding::setActiveParticipants(const std::vector<int64_t>& uids) {
  engines_.audio->setActiveParticipants(uids);
  if (engines_.video) engines_.video->setActiveParticipants(uids);
}

void TLKEngineMediaBinding::startVideoPreview() {
  if (!engines_.video) return;
  engines_.video->setDelegate(delegates_.video);
  engines_.video->StartPreview();
}

// With `detachDelegate` false the video engine stops but keeps its delegate.
void TLKEngineMediaBinding::stopVideoPreview(bool detachDelegate) {
  if (!engines_.video) return;
  engines_.video->Stop();
  if (detachDelegate) engines_.video->setDelegate({});
}

bool TLKEngineMediaBinding::isCameraAuthorized() const {
  // False whenever there is no video engine.
  return engines_.video && engines_.video->isCameraAuthorized();
}

void TLKEngineMediaBinding::startMedia(const std::shared_ptr<TLKTransportSession>& session,
                                       int64_t mediaType) {
  // Media type 2 is the only value that starts video; any other value leaves an existing video
  // engine untouched.
  if (engines_.video && mediaType == 2) {
    TLKVideoEngine& video = *engines_.video;
    video.setTransportSession(session);
    video.Start();
    video.setDelegate(delegates_.video);
  }
  TLKDataEngine& data = *engines_.data;
  data.setTransportSession(session);
  data.Start();
  data.setDelegate(delegates_.data);

  TLKAudioEngine& audio = *engines_.audio;
  audio.setTransportSession(session);
  audio.setMediaType(mediaType);
  audio.Start();
  audio.setDelegate(delegates_.audio);
  // The speaker is switched on for media type 2 only, and off for every other type.
  audio.setSpeaker(mediaType == 2);
}

void TLKEngineMediaBinding::stopMedia() {
  // Each engine is stopped before its delegate and session are cleared.
  TLKAudioEngine& audio = *engines_.audio;
  audio.Stop();
  audio.setDelegate({});
  audio.setTransportSession(nullptr);

  if (engines_.video) {
    TLKVideoEngine& video = *engines_.video;
    video.Stop();
    video.setDelegate({});
    video.setTransportSession(nullptr);
  }
  TLKDataEngine& data = *engines_.data;
  data.Stop();
  data.setDelegate({});
  data.setTransportSession(nullptr);
}

void TLKEngineMediaBinding::setMute(bool muted) {
  engines_.audio->setMute(muted);
}

int32_t TLKEngineMediaBinding::audioQuality() const {
  return engines_.audio->getAudioQuality();
}

bool TLKEngineMediaBinding::isH264Preferred() const {
  // Without a video engine the report names the codec the decoders prefer.
  return engines_.video ? engines_.video->isH264Preferred() : true;
}

int32_t TLKEngineMediaBinding::jitterBufferLossRate() const {
  return engines_.audio->getJitterBuffersAverageLossRateIns();
}

}  // namespace tlk
