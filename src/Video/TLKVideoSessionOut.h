#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "Video/TLKH265.h"

namespace tlk {

class TLKCallQualityMgr;

// Receiver of a send session's encoded frames (the video engine).
class TLKVideoSessionOutDelegate {
 public:
  virtual ~TLKVideoSessionOutDelegate() = default;
  virtual void outputVideoData(std::span<const uint8_t> /*frame*/,
                               const std::shared_ptr<TLKVideoFrameContext>& /*context*/, int16_t /*seqId*/,
                               bool /*isThumb*/) {}
};

struct TLKVideoSessionOutEnvironment {
  TLKH265Environment codec;
  TLKCallQualityMgr& quality;
  // The audio engine's current recording sequence number, stamped into each frame for lip sync.
  std::function<int16_t()> currentRecordingSeqid = [] { return int16_t(0); };
};

// One outgoing stream (main or thumbnail): picks the frame rate for the target bit rate, thins the
// camera's 30 pictures a second to it and encodes what is left with its own codec. Runs on the
// main queue.
class TLKVideoSessionOut : public TLKH265Delegate, public std::enable_shared_from_this<TLKVideoSessionOut> {
 public:
  static std::shared_ptr<TLKVideoSessionOut> create(TLKVideoSessionOutEnvironment environment, bool isThumb);

  void processNewVideoCaptureData(const std::shared_ptr<codec::PixelBuffer>& picture,
                                  const std::shared_ptr<TLKVideoFrameContext>& context);
  void forceIFrame() { h265_->forceIFrame(); }

  uint32_t getAverageBitrate() const { return h265_->averageBitRate(); }
  void setAverageBitrate(uint32_t bitsPerSecond) { h265_->setAverageBitRate(bitsPerSecond); }
  void setFramerate(uint32_t framesPerSecond) { h265_->setExpectedFrameRate(framesPerSecond); }
  void setVideoPreset(int64_t videoPreset) { h265_->setVideoPreset(videoPreset); }
  void setH264Preferred(bool preferred) { h265_->setH264Preferred(preferred); }
  void handleEnterBackground() { h265_->handleEnterBackground(); }
  void handleEnterForeground() { h265_->handleEnterForeground(); }

  // Set by the engine before every picture.
  void setMode(uint16_t mode) { mode_ = mode; }
  void setSuggestedBitrate(int32_t kbps) { suggestedBitrate_ = kbps; }
  void setRepairRateJump(int32_t repairRateJump) { repairRateJump_ = repairRateJump; }
  // The local member, for the stream sizes recorded with the quality report.
  void setLocalUid(int64_t uid) { localUid_ = uid; }
  void setDelegate(std::weak_ptr<TLKVideoSessionOutDelegate> delegate) { delegate_ = std::move(delegate); }

  bool isThumb() const { return isThumb_; }
  int16_t seqid() const { return seqid_; }
  int32_t framerate() const { return framerate_; }
  int32_t suggestedBitrate() const { return suggestedBitrate_; }
  TLKH265& h265() { return *h265_; }

  // TLKH265Delegate
  void encodeOutput(TLKH265& codec, std::span<const uint8_t> frame,
                    const std::shared_ptr<TLKVideoFrameContext>& context) override;
  void onVideoFormatChange(const TLKVideoFormat& format,
                           const std::shared_ptr<TLKVideoFrameContext>& context) override;

 private:
  TLKVideoSessionOut(TLKVideoSessionOutEnvironment environment, bool isThumb);

  TLKVideoSessionOutEnvironment environment_;
  std::unique_ptr<TLKH265> h265_;
  const bool isThumb_;
  std::atomic<int16_t> seqid_{0};
  int32_t framerate_ = 30;
  int32_t fr_ = 0;
  uint16_t mode_ = 1;
  int32_t suggestedBitrate_ = 0;
  int32_t repairRateJump_ = 0;
  std::atomic<int64_t> localUid_{0};
  std::weak_ptr<TLKVideoSessionOutDelegate> delegate_;
};

}  // namespace tlk
