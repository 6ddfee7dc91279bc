/*
 * Stands in for the media engines in call-flow tests: each command the flow issues becomes a short
 * text line appended to `actions`, so a test can compare the whole sequence with an expected list.
 * The query methods answer from fixed values or from public fields a test sets beforehand.
 */
#pragma once

#include <string>
#include <vector>

#include "Call/TLKMediaBinding.h"
#include "Runtime/Format.h"
#include "Transport/TLKTransportSession.h"

namespace tlk::test {

// Keeps every action the call flow takes on the media engines, in order.
class RecordingMediaBinding : public TLKMediaBinding {
 public:
  void prepareAudioSession(bool speakerOn) override {
    actions.push_back(format("prepare speaker:%d", speakerOn));
  }
  void setMode(int mode) override { actions.push_back(format("mode %d", mode)); }
  void setActiveParticipants(const std::vector<int64_t>& uids) override {
    std::string list;
    // Joins the uids with commas and no spaces, so {5, 9} gives "participants 5,9"; an empty list
    // leaves "participants " with a trailing space.
    for (int64_t uid : uids) list += (list.empty() ? "" : ",") + std::to_string(uid);
    actions.push_back("participants " + list);
  }
  void startVideoPreview() override { actions.push_back("start preview"); }
  void stopVideoPreview(bool detach) override { actions.push_back(format("stop preview detach:%d", detach)); }
  void startMedia(const std::shared_ptr<TLKTransportSession>& session, int64_t mediaType) override {
    actions.push_back(format("start media sid:%lld media:%lld", session->sessionID(), mediaType));
    // Held weakly, so the recorder never keeps the session alive; a test can lock it to reach the
    // session media was started on.
    session_ = session;
  }
  void stopMedia() override { actions.push_back("stop media"); }
  void setMute(bool muted) override { actions.push_back(format("mute %d", muted)); }
  int32_t audioQuality() const override { return 3; }
  int32_t jitterBufferLossRate() const override { return jitterBufferLoss; }
  bool isH264Preferred() const override { return true; }
  bool isCameraAuthorized() const override { return cameraAuthorized; }

  std::vector<std::string> actions;
  bool cameraAuthorized = true;
  int32_t jitterBufferLoss = 0;
  std::weak_ptr<TLKTransportSession> session_;
};

}  // namespace tlk::test
