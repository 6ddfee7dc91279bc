#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "Transport/TLKTransportSession.h"
#include "Video/TLKVideoSessionIn.h"

namespace tlk {

// The receiving half of the video engine (its receive step): one `TLKVideoSessionIn` per remote
// member made on the member's first frame, and the hand-over of their decoded pictures to the
// delegate (the engine, which shows them). Key-frame requests of the sessions go to the transport
// session. The engine owns it and is the transport's video delegate; tests may make it the delegate
// directly.
class TLKVideoReceiver : public TLKTransportSessionVideoDelegate,
                         public TLKVideoSessionInDelegate,
                         public std::enable_shared_from_this<TLKVideoReceiver> {
 public:
  static std::shared_ptr<TLKVideoReceiver> create(TLKVideoSessionInEnvironment environment);
  ~TLKVideoReceiver() override;

  // Where key-frame requests go.
  void setTransportSession(std::shared_ptr<TLKTransportSession> session);
  // Frames are dropped while not running (the engine has not started); running from creation.
  void setRunning(bool running) { isRunning_ = running; }
  bool isRunning() const { return isRunning_; }
  // The call's active participants: sessions of members not in it are dropped and frames of such
  // members refused. Nothing known: everybody is accepted.
  void setActiveParticipants(std::optional<std::vector<int64_t>> participants);
  // Receiver of the decoded pictures.
  void setDelegate(std::weak_ptr<TLKVideoSessionInDelegate> delegate);

  // The engine's receive step: parses the context block and hands the frame to the
  // member's session, made on demand.
  void didReceiveVideoData(TLKTransportSession& session, std::span<const uint8_t> data,
                           std::span<const uint8_t> context, int16_t seqId, int64_t from) override;
  void receiveVideoData(std::span<const uint8_t> data, std::span<const uint8_t> context, int16_t seqId,
                        int64_t from);

  std::shared_ptr<TLKVideoSessionIn> session(int64_t uid) const;
  std::vector<std::shared_ptr<TLKVideoSessionIn>> sessions() const;
  // Drops every session (the engine stops).
  void removeAllSessions();
  void handleEnterBackground();
  void handleEnterForeground();
  // The member has no view: its decoder may be dropped (`invalidateH265`).
  void invalidateH265Of(int64_t uid);

  // TLKVideoSessionInDelegate
  void receiveVideoFrame(const std::shared_ptr<codec::PixelBuffer>& picture,
                         const std::shared_ptr<TLKVideoFrameContext>& context, int64_t from) override;
  void requestIFrameFrom(int64_t from) override;

 private:
  explicit TLKVideoReceiver(TLKVideoSessionInEnvironment environment);
  std::shared_ptr<TLKTransportSession> transportSession() const;
  std::shared_ptr<TLKVideoSessionInDelegate> delegate() const;

  TLKVideoSessionInEnvironment env_;
  std::atomic<bool> isRunning_{true};
  mutable std::mutex lock_;  // the engine's lock: sessions, participants, transport session, delegate
  std::map<int64_t, std::shared_ptr<TLKVideoSessionIn>> videoSessionIns_;
  std::optional<std::vector<int64_t>> activeParticipants_;
  std::shared_ptr<TLKTransportSession> transportSession_;
  std::weak_ptr<TLKVideoSessionInDelegate> delegate_;
};

}  // namespace tlk
