/*
 * Handles one remote member's incoming video. Frames go to a `TLKVideoRender`, which paces them
 * and calls `readyToRenderVideoFrame` on its render queue. That method decodes synchronously with
 * `TLKH265`, whose `decodeOutput` passes each picture to the delegate. Missing frames and failed
 * decodes lead to key-frame requests, limited to one per `kIFrameRequestIntervalMs`. Sessions must
 * be made through `initWithFrom`, so that both the decoder and the render scheduler get this
 * session as their delegate.
 */
#include "Video/TLKVideoSessionIn.h"

#include "CallQualityReport/TLKCallQualityMgr.h"

namespace tlk {

std::shared_ptr<TLKVideoSessionIn> TLKVideoSessionIn::initWithFrom(TLKVideoSessionInEnvironment environment,
                                                                   int64_t from) {
  std::shared_ptr<TLKVideoSessionIn> session(new TLKVideoSessionIn(std::move(environment), from));
  // The delegates are set after construction because the session's shared pointer does not exist
  // inside the constructor.
  session->h265_->setDelegate(session);
  session->render_->setDelegate(session);
  return session;
}

TLKVideoSessionIn::TLKVideoSessionIn(TLKVideoSessionInEnvironment environment, int64_t from)
    : env_(std::move(environment)),
      from_(from),
      h265_(std::make_unique<TLKH265>(env_.codec)),
      render_(TLKVideoRender::create({.runtime = env_.codec.runtime,
                                      .logger = env_.codec.logger,
                                      .quality = env_.quality,
                                      .audio = env_.audio})),
      lastReceivedUs_(env_.codec.runtime.clock().monotonicUs()),
      lastIFrameRequestMs_(env_.codec.runtime.clock().monotonicMs() - 10 * kIFrameRequestIntervalMs) {
  h265_->setFrom(from);
  render_->setFrom(from);
}

TLKVideoSessionIn::~TLKVideoSessionIn() = default;

void TLKVideoSessionIn::setDelegate(std::weak_ptr<TLKVideoSessionInDelegate> delegate) {
  std::lock_guard lock(delegateLock_);
  delegate_ = std::move(delegate);
}

std::shared_ptr<TLKVideoSessionInDelegate> TLKVideoSessionIn::delegate() const {
  std::lock_guard lock(delegateLock_);
  return delegate_.lock();
}

void TLKVideoSessionIn::processReceiveVideoData(std::span<const uint8_t> frame,
                                                std::shared_ptr<TLKVideoFrameContext> context, int16_t seqId,
                                                int64_t from) {
  // Frames for another uid are logged and dropped before any counter or quality figure changes.
  if (from != from_) {
    TLK_LOG(env_.codec.logger, TLKLogLevelWarning, "incorrect from:%lld", from);
    return;
  }
  Runtime& runtime = env_.codec.runtime;
  render_->putFrame(std::make_shared<TLKRenderFrame>(frame, std::move(context), seqId));
  // `invalidateH265` compares against this time for its one-second idle check.
  lastReceivedUs_ = runtime.clock().monotonicUs();
  bytesReceived_ += int64_t(frame.size());
  env_.quality.addVideoMainData(int64_t(frame.size()), from_);
  env_.quality.addVideoMainFrame(1, from_);
  env_.quality.startVideo(true, runtime.clock().wallMs(), from_);
}

void TLKVideoSessionIn::readyToRenderVideoFrame(const std::shared_ptr<TLKRenderFrame>& frame) {
  const int16_t key = frame->context ? frame->context->timestamp() : int16_t(0);
  env_.quality.recordVideoDecodeStart(true, from_, false, key, env_.codec.runtime.clock().wallMs());
  // A frame missing before this one leaves the decoder without a reference until the next key frame:
  // the pictures are damaged until then, so the next one is asked for.
  const bool keyFrame = frame->context && frame->context->isIFrame();
  // The difference wraps in 16 bits. For example, last 32767 and next -32768 give 1, so there is
  // no gap, while last 10 and next 12 give 2, which is a gap. Key frames and the first frame
  // decoded never count as a gap.
  const bool gap = hasDecoded_ && !keyFrame && int16_t(frame->seqid - lastDecodedSeqid_) != 1;
  hasDecoded_ = true;
  lastDecodedSeqid_ = frame->seqid;
  // `decodeOutput` sets the flag during `decode`, so resetting it here lets the checks below see
  // only this frame's result.
  pictureDecoded_ = false;
  h265_->decode(frame->data, frame->context);
  if (gap && pictureDecoded_ && !h265_->isPaused()) {
    TLK_LOG(env_.codec.logger, TLKLogLevelInfo, "video frame before seq:%d missing from:%lld",
            int(frame->seqid), from_);
    requestIFrameIfDue();
  }
  // Decoding is synchronous: no picture now means the decoder refused or failed the frame. In the
  // background the decoder drops everything on purpose.
  if (pictureDecoded_) return;
  env_.quality.recordVideoDecodeStart(false, from_, false, key, env_.codec.runtime.clock().wallMs());
  if (!h265_->isPaused()) requestIFrameIfDue();
}

void TLKVideoSessionIn::requestIFrameIfDue() {
  const int64_t now = env_.codec.runtime.clock().monotonicMs();
  // A request is counted and logged only when it is due, even if no delegate is left to receive
  // it.
  if (now - lastIFrameRequestMs_ < kIFrameRequestIntervalMs) return;
  lastIFrameRequestMs_ = now;
  ++iFrameRequests_;
  TLK_LOG(env_.codec.logger, TLKLogLevelInfo, "no picture decoded, ask for iframe from:%lld", from_);
  if (auto target = delegate()) target->requestIFrameFrom(from_);
}

void TLKVideoSessionIn::decodeOutput(TLKH265& /*codec*/, const std::shared_ptr<codec::PixelBuffer>& picture,
                                     const std::shared_ptr<TLKVideoFrameContext>& context) {
  const int16_t key = context ? context->timestamp() : int16_t(0);
  const int64_t nowMs = env_.codec.runtime.clock().wallMs();
  // Returning before `pictureDecoded_` is set makes the caller treat the frame as a failed decode.
  // Frames the render scheduler marked too late are still decoded and counted here, to keep the
  // decoder's references, but they are not handed on.
  if (!picture) return;  // counted as a failed decode by `readyToRenderVideoFrame`
  pictureDecoded_ = true;
  env_.quality.recordWidth(picture->width(), picture->height(), from_, false);
  env_.quality.recordVideoDecodeStart(false, from_, true, key, nowMs);
  if (context && context->flagNotRenderToScreen()) return;
  if (auto target = delegate()) target->receiveVideoFrame(picture, context, from_);
}

void TLKVideoSessionIn::handleEnterBackground() {
  h265_->handleEnterBackground();
}

void TLKVideoSessionIn::handleEnterForeground() {
  h265_->handleEnterForeground();
}

void TLKVideoSessionIn::invalidateH265() {
  Clock& clock = env_.codec.runtime.clock();
  // The decoder is invalidated only after more than one second without frames, and only once. The
  // work runs on the render queue, the same queue that calls `readyToRenderVideoFrame`, so it
  // cannot overlap a decode.
  if (clock.monotonicUs() - lastReceivedUs_ <= 1'000'000 || h265_->isInvalidated()) return;
  render_->renderQueue().async([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    TLK_LOG(self->env_.codec.logger, TLKLogLevelInfo,
            "invalidate h265 while no glview and lastReceived > 1s uid:%lld", self->from_);
    self->h265_->invalidate();
  });
}

}  // namespace tlk
