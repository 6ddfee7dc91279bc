#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "Video/TLKVideoSessionOut.h"

namespace tlk {

class TLKTransportSession;

// The sending half of the video engine: the main and thumbnail send sessions, the send step that
// turns the transport's rate figures into their targets for each camera picture, and the hand-over
// of encoded frames to the transport session. The video engine owns it from the start of a call's
// video to its end. Pictures come in on the main queue; encoded frames go out from there.
class TLKVideoSender : public TLKVideoSessionOutDelegate,
                       public std::enable_shared_from_this<TLKVideoSender> {
 public:
  static std::shared_ptr<TLKVideoSender> create(const TLKVideoSessionOutEnvironment& environment,
                                                int64_t videoPreset, bool h264Preferred);

  void setTransportSession(std::shared_ptr<TLKTransportSession> session);
  void setMode(uint16_t mode) { mode_ = mode; }
  // Cap on the main target, kbit/s.
  void setVideoMaxBitrate(uint32_t kbps) { videoMaxBitrate_ = kbps; }

  // The send step for one camera picture (or the picture the local view made of it).
  void send(const std::shared_ptr<codec::PixelBuffer>& picture,
            const std::shared_ptr<TLKVideoFrameContext>& context);
  // A receiver asked for a key frame.
  void askForIFrame(bool isThumb);

  TLKVideoSessionOut& videoSessionOut() { return *videoSessionOut_; }
  TLKVideoSessionOut& thumbVideoSessionOut() { return *thumbVideoSessionOut_; }
  std::shared_ptr<TLKVideoSessionOut> videoSessionOutPtr() const { return videoSessionOut_; }
  std::shared_ptr<TLKVideoSessionOut> thumbVideoSessionOutPtr() const { return thumbVideoSessionOut_; }

  // TLKVideoSessionOutDelegate
  void outputVideoData(std::span<const uint8_t> frame, const std::shared_ptr<TLKVideoFrameContext>& context,
                       int16_t seqId, bool isThumb) override;

 private:
  explicit TLKVideoSender(const TLKVideoSessionOutEnvironment& environment);
  std::shared_ptr<TLKTransportSession> session() const;

  TLKVideoSessionOutEnvironment environment_;
  std::shared_ptr<TLKVideoSessionOut> videoSessionOut_;
  std::shared_ptr<TLKVideoSessionOut> thumbVideoSessionOut_;
  std::atomic<uint16_t> mode_{1};
  std::atomic<uint32_t> videoMaxBitrate_{8'000'000};
  mutable std::mutex mutex_;
  std::shared_ptr<TLKTransportSession> transportSession_;
};

}  // namespace tlk
