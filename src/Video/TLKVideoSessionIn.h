#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "Video/TLKH265.h"
#include "Video/TLKVideoRender.h"

namespace tlk {

class TLKCallQualityMgr;

// Receiver of a receive session's decoded pictures (the video engine).
class TLKVideoSessionInDelegate {
 public:
  virtual ~TLKVideoSessionInDelegate() = default;
  // A decoded picture to show, on the decoding thread (the member's render queue).
  virtual void receiveVideoFrame(const std::shared_ptr<codec::PixelBuffer>& picture,
                                 const std::shared_ptr<TLKVideoFrameContext>& context, int64_t from) = 0;
  // The member's decoder cannot go on without a key frame (none received yet, a frame failed to
  // decode, or a frame it refers to was lost). Asked at most once a second per member; the engine
  // forwards it to the transport session.
  virtual void requestIFrameFrom(int64_t /*from*/) {}
};

struct TLKVideoSessionInEnvironment {
  TLKH265Environment codec;
  TLKCallQualityMgr& quality;
  // The audio engine's lip-sync operations; null: no audio.
  std::shared_ptr<TLKVideoAudioSync> audio;
};

// One remote member's video: its decoder and render scheduler. Frames come in on the
// transport's thread and are queued in the scheduler, which hands each one back when it is due; it is
// decoded on the member's render queue and the picture goes to the delegate unless the scheduler
// marked the frame as too late. A frame that yields no picture (no key frame yet, a failed decode),
// or a picture decoded after a missing frame (its reference is gone), makes the session ask for a key
// frame, at most once a second.
class TLKVideoSessionIn : public TLKH265Delegate,
                          public TLKVideoRenderDelegate,
                          public std::enable_shared_from_this<TLKVideoSessionIn> {
 public:
  static constexpr int64_t kIFrameRequestIntervalMs = 1000;

  static std::shared_ptr<TLKVideoSessionIn> initWithFrom(TLKVideoSessionInEnvironment environment,
                                                         int64_t from);
  ~TLKVideoSessionIn() override;
  TLKVideoSessionIn(const TLKVideoSessionIn&) = delete;
  TLKVideoSessionIn& operator=(const TLKVideoSessionIn&) = delete;

  // Transport thread: queues one received frame (`context` null when its header could not be parsed).
  void processReceiveVideoData(std::span<const uint8_t> frame, std::shared_ptr<TLKVideoFrameContext> context,
                               int16_t seqId, int64_t from);
  // Forwarded to the decoder.
  void handleEnterBackground();
  void handleEnterForeground();
  // While no view shows the member: drops the decoder when nothing came for over a second, so that
  // decoding starts again with the next key frame.
  void invalidateH265();

  int64_t from() const { return from_; }
  // Monotonic time (µs) of the last received frame; creation time at first.
  int64_t lastReceivedUs() const { return lastReceivedUs_; }
  void setDelegate(std::weak_ptr<TLKVideoSessionInDelegate> delegate);
  std::shared_ptr<TLKVideoSessionInDelegate> delegate() const;
  TLKH265& h265() { return *h265_; }
  TLKVideoRender& render() { return *render_; }
  // Key frames asked for so far.
  int32_t iFrameRequests() const { return iFrameRequests_; }
  // Bytes of the frames received so far.
  int64_t bytesReceived() const { return bytesReceived_; }

  // TLKVideoRenderDelegate (render queue): decodes the frame.
  void readyToRenderVideoFrame(const std::shared_ptr<TLKRenderFrame>& frame) override;
  // TLKH265Delegate (render queue, inside `decode`).
  void decodeOutput(TLKH265& codec, const std::shared_ptr<codec::PixelBuffer>& picture,
                    const std::shared_ptr<TLKVideoFrameContext>& context) override;

 private:
  TLKVideoSessionIn(TLKVideoSessionInEnvironment environment, int64_t from);
  void requestIFrameIfDue();

  TLKVideoSessionInEnvironment env_;
  const int64_t from_;
  std::unique_ptr<TLKH265> h265_;
  std::shared_ptr<TLKVideoRender> render_;
  std::atomic<int64_t> lastReceivedUs_;
  // Render queue only.
  bool pictureDecoded_ = false;
  bool hasDecoded_ = false;
  int16_t lastDecodedSeqid_ = 0;
  int64_t lastIFrameRequestMs_;
  std::atomic<int32_t> iFrameRequests_{0};
  std::atomic<int64_t> bytesReceived_{0};

  mutable std::mutex delegateLock_;
  std::weak_ptr<TLKVideoSessionInDelegate> delegate_;
};

}  // namespace tlk
