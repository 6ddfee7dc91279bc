#pragma once

#include <memory>

#include "Call/TLKMediaBinding.h"

namespace tlk {
class TLKAudioEngine;
}

namespace tlk::lab {

// Drives a member's audio engine from its call manager the way an audio call needs; there is no
// video or data engine in the lab.
class LabMediaBinding : public TLKMediaBinding {
 public:
  explicit LabMediaBinding(std::shared_ptr<TLKAudioEngine> engine) : engine_(std::move(engine)) {}

  void prepareAudioSession(bool speakerOn) override;
  void setMode(int mode) override;
  void setActiveParticipants(const std::vector<int64_t>& uids) override;
  void startVideoPreview() override {}
  void stopVideoPreview(bool) override {}
  void startMedia(const std::shared_ptr<TLKTransportSession>& session, int64_t mediaType) override;
  void stopMedia() override;
  void setMute(bool muted) override;
  bool isH264Preferred() const override { return true; }
  bool isCameraAuthorized() const override { return false; }

 private:
  std::shared_ptr<TLKAudioEngine> engine_;
};

}  // namespace tlk::lab
