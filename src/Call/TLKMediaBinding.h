#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace tlk {

class TLKTransportSession;

// How the call flow acts on the media engines (TLKEngineMediaBinding); call-flow tests put any
// implementation in their place, since the flow reads back only a few figures and preferences.
class TLKMediaBinding {
 public:
  virtual ~TLKMediaBinding() = default;

  // The audio engine's PrepareAudioSession, then its speaker.
  virtual void prepareAudioSession(bool speakerOn) = 0;
  // Call mode (1 one-to-one, 2 multiparty) to the audio and the video engine.
  virtual void setMode(int mode) = 0;
  virtual void setActiveParticipants(const std::vector<int64_t>& uids) = 0;
  virtual void startVideoPreview() = 0;
  // Stops the preview; on leaving "Calling" the video engine also loses its delegate.
  virtual void stopVideoPreview(bool detachDelegate) = 0;
  // Starts video (video calls only), data and audio on the call's session, in that order, and sets
  // the speaker for the media type.
  virtual void startMedia(const std::shared_ptr<TLKTransportSession>& session, int64_t mediaType) = 0;
  // Stops audio, video and data, in that order.
  virtual void stopMedia() = 0;
  // The system call screen's mute button.
  virtual void setMute(bool muted) = 0;
  // For the call's per-second status: the audio quality setting and the jitter buffers' average loss
  // in percent.
  virtual int32_t audioQuality() const = 0;
  virtual int32_t jitterBufferLossRate() const = 0;
  virtual bool isH264Preferred() const = 0;
  virtual bool isCameraAuthorized() const = 0;
};

}  // namespace tlk
