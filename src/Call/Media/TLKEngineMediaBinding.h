#pragma once

#include <memory>

#include "Call/TLKMediaBinding.h"

namespace tlk {

class TLKAudioEngine;
class TLKAudioEngineDelegate;
class TLKDataEngine;
class TLKDataEngineDelegate;
class TLKVideoEngine;
class TLKVideoEngineDelegate;

// The call's hold on the media engines: what the call flow asks of media, done on the audio, video
// and data engines (without a video engine, calls are audio only).
class TLKEngineMediaBinding final : public TLKMediaBinding {
 public:
  struct Engines {
    std::shared_ptr<TLKAudioEngine> audio;
    std::shared_ptr<TLKDataEngine> data;
    std::shared_ptr<TLKVideoEngine> video = {};
  };
  // Who hears the engines during a call (the call manager's side towards the application).
  struct Delegates {
    std::weak_ptr<TLKAudioEngineDelegate> audio;
    std::weak_ptr<TLKDataEngineDelegate> data;
    std::weak_ptr<TLKVideoEngineDelegate> video;
  };

  explicit TLKEngineMediaBinding(Engines engines, Delegates delegates = {});
  // Set once, before the first call, when the delegate is made after the binding.
  void setDelegates(Delegates delegates) { delegates_ = std::move(delegates); }

  void prepareAudioSession(bool speakerOn) override;
  void setMode(int mode) override;
  void setActiveParticipants(const std::vector<int64_t>& uids) override;
  void startVideoPreview() override;
  void stopVideoPreview(bool detachDelegate) override;
  void startMedia(const std::shared_ptr<TLKTransportSession>& session, int64_t mediaType) override;
  void stopMedia() override;
  void setMute(bool muted) override;
  int32_t audioQuality() const override;
  int32_t jitterBufferLossRate() const override;
  bool isH264Preferred() const override;
  bool isCameraAuthorized() const override;

  const Engines& engines() const { return engines_; }

 private:
  const Engines engines_;
  Delegates delegates_;
};

}  // namespace tlk
