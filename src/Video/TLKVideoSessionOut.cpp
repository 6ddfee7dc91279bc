/*
 * Runs one outgoing stream. Each camera picture first refreshes the frame rate and bit rate from
 * the engine's suggestion, then is either dropped by thinning or handed to the session's own
 * TLKH265 encoder. The encoder calls back encodeOutput with each encoded frame, which gets the
 * next 16-bit sequence number and goes to the delegate. It also calls onVideoFormatChange, which
 * records the stream's size in the quality report. Sessions can only be made through create,
 * because the constructor is private.
 */
#include "Video/TLKVideoSessionOut.h"

#include <cstdlib>

#include "CallQualityReport/TLKCallQualityMgr.h"
#include "Runtime/Random.h"
#include "Video/TLKVideoSendRates.h"

namespace tlk {

namespace {
// The camera delivers this many pictures a second; thinning keeps every n-th of them.
constexpr int32_t kCameraFramesPerSecond = 30;
}  // namespace

std::shared_ptr<TLKVideoSessionOut> TLKVideoSessionOut::create(TLKVideoSessionOutEnvironment environment,
                                                               bool isThumb) {
  // make_shared cannot reach the private constructor, so the session is wrapped by hand;
  // registering it with the encoder needs the shared pointer, which exists only after
  // construction.
  std::shared_ptr<TLKVideoSessionOut> session(new TLKVideoSessionOut(std::move(environment), isThumb));
  session->h265_->setDelegate(session);
  return session;
}

TLKVideoSessionOut::TLKVideoSessionOut(TLKVideoSessionOutEnvironment environment, bool isThumb)
    : environment_(std::move(environment)),
      h265_(std::make_unique<TLKH265>(environment_.codec)),
      isThumb_(isThumb) {}

void TLKVideoSessionOut::processNewVideoCaptureData(const std::shared_ptr<codec::PixelBuffer>& picture,
                                                    const std::shared_ptr<TLKVideoFrameContext>& context) {
  Runtime& runtime = environment_.codec.runtime;
  // Only about one picture in ten logs this, so a stream stuck at zero does not log on every
  // camera picture.
  if (suggestedBitrate_ <= 0 && runtime.random().oneIn(10)) {
    TLK_LOG(environment_.codec.logger, TLKLogLevelWarning, "incorrect suggestedBitrate %d <= 0 (1/10)",
            suggestedBitrate_);
  }
  const TLKVideoFrameRateChoice choice = TLKVideoFrameRateFor(suggestedBitrate_, mode_);
  // The rate table may correct the suggestion, and the corrected value is kept, so
  // suggestedBitrate() reports what is actually used.
  suggestedBitrate_ = choice.suggestedBitrate;

  const int64_t target = int64_t(suggestedBitrate_) * 1000;
  const int64_t current = h265_->averageBitRate();
  // The target is in kbps, the encoder in bps; it is only reset beyond a 10% difference: with
  // 500000 current, 540000 is ignored and 560000 is applied; with 0 current, any nonzero target is
  // applied.
  if (std::llabs(target - current) > current / 10) h265_->setAverageBitRate(uint32_t(target));

  framerate_ = TLKVideoFrameRateForRepair(choice.framerate, repairRateJump_);

  // Keeps one picture in 30 / framerate_ (integer division): 15 fps keeps every second picture, 20
  // fps gives 1 and keeps all, and over 30 fps gives 0 and keeps all.
  if (++fr_ < kCameraFramesPerSecond / framerate_) return;
  fr_ = 0;

  // Without a context the picture is still encoded, but no encode start is recorded and no audio
  // sequence number is stamped.
  if (context) {
    environment_.quality.recordVideoEncodeStart(true, false, isThumb_, context->timestamp(),
                                                runtime.clock().wallMs());
    context->setAudioSeqId(environment_.currentRecordingSeqid());
  }
  h265_->encode(picture, context);
}

void TLKVideoSessionOut::encodeOutput(TLKH265& /*codec*/, std::span<const uint8_t> frame,
                                      const std::shared_ptr<TLKVideoFrameContext>& context) {
  // Wraps through uint16 so that 32767 + 1 becomes -32768 without signed overflow; the first frame
  // gets 1.
  const int16_t seqid = int16_t(uint16_t(seqid_.load()) + 1);
  seqid_ = seqid;
  if (auto delegate = delegate_.lock()) delegate->outputVideoData(frame, context, seqid, isThumb_);
}

void TLKVideoSessionOut::onVideoFormatChange(const TLKVideoFormat& format,
                                             const std::shared_ptr<TLKVideoFrameContext>& /*context*/) {
  environment_.quality.recordWidth(int32_t(format.size().width), int32_t(format.size().height), localUid_,
                                   isThumb_);
}

}  // namespace tlk
