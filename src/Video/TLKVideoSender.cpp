/*
 * Sets up the main and thumbnail send sessions with one preset and codec preference. Each camera
 * picture passes through a rate decision before it reaches them. Encoded frames come back through
 * `outputVideoData`, which counts them for the quality reports and passes them to the transport.
 * The transport session is swapped under `mutex_` and read through `session()`, so each call works
 * on its own reference. Until a session is set, every picture is dropped.
 */
#include "Video/TLKVideoSender.h"

#include "CallQualityReport/TLKCallQualityMgr.h"
#include "Runtime/Random.h"
#include "Transport/TLKTransportSession.h"
#include "Video/TLKVideoSendRates.h"

namespace tlk {

std::shared_ptr<TLKVideoSender> TLKVideoSender::create(const TLKVideoSessionOutEnvironment& environment,
                                                       int64_t videoPreset, bool h264Preferred) {
  std::shared_ptr<TLKVideoSender> sender(new TLKVideoSender(environment));
  // The delegates are set here rather than in the constructor, because the sender's shared pointer
  // exists only after `new` returns.
  for (auto* session : {&sender->videoSessionOut_, &sender->thumbVideoSessionOut_}) {
    (*session)->setDelegate(sender);
    (*session)->setVideoPreset(videoPreset);
    (*session)->setH264Preferred(h264Preferred);
  }
  return sender;
}

TLKVideoSender::TLKVideoSender(const TLKVideoSessionOutEnvironment& environment)
    : environment_(environment),
      videoSessionOut_(TLKVideoSessionOut::create(environment, false)),
      thumbVideoSessionOut_(TLKVideoSessionOut::create(environment, true)) {}

void TLKVideoSender::setTransportSession(std::shared_ptr<TLKTransportSession> session) {
  // A null session gives both send sessions the local uid 0. The uids are set before the lock is
  // taken.
  const int64_t uid = session ? session->vuid() : 0;
  videoSessionOut_->setLocalUid(uid);
  thumbVideoSessionOut_->setLocalUid(uid);
  std::lock_guard lock(mutex_);
  transportSession_ = std::move(session);
}

std::shared_ptr<TLKTransportSession> TLKVideoSender::session() const {
  std::lock_guard lock(mutex_);
  return transportSession_;
}

void TLKVideoSender::send(const std::shared_ptr<codec::PixelBuffer>& picture,
                          const std::shared_ptr<TLKVideoFrameContext>& context) {
  auto transport = session();
  if (!transport) return;
  const TLKTransportStatistics statistics = transport->statistics();
  const TLKVideoSendTargets targets = TLKVideoSendTargetsFor(statistics, videoMaxBitrate_);
  if (!targets.send) {
    // Dropped frames are logged about once in twenty, and only while the network is reachable.
    // Drops while it is unreachable are silent.
    if (statistics.networkReachable && environment_.codec.runtime.random().oneIn(20)) {
      TLK_LOG(environment_.codec.logger, TLKLogLevelInfo,
              "maxPermitBitrateExceeded %f in the second, video frame not send. (1/20)",
              statistics.maxPermitBitrateExceeded);
    }
    return;
  }
  const uint16_t mode = mode_;
  videoSessionOut_->setMode(mode);
  videoSessionOut_->setSuggestedBitrate(targets.mainKbps);
  videoSessionOut_->setRepairRateJump(statistics.repairRateJump);
  videoSessionOut_->processNewVideoCaptureData(picture, context);

  // The thumbnail stream is encoded only in mode 2 with more than two active participants. It gets
  // a fresh context that copies just the attribute, the audio sequence id and the timestamp, so
  // the main encoder's changes to its context do not reach it.
  if (mode != 2 || transport->activeParticipants().size() <= 2) return;
  auto thumbContext = std::make_shared<TLKVideoFrameContext>();
  if (context) {
    thumbContext->setAttribute(context->attribute());
    thumbContext->setAudioSeqId(context->audioSeqId());
    thumbContext->setTimestamp(context->timestamp());
  }
  thumbVideoSessionOut_->setMode(mode);
  thumbVideoSessionOut_->setSuggestedBitrate(targets.thumbKbps);
  thumbVideoSessionOut_->setRepairRateJump(statistics.repairRateJump);
  thumbVideoSessionOut_->processNewVideoCaptureData(picture, thumbContext);
}

void TLKVideoSender::askForIFrame(bool isThumb) {
  (isThumb ? thumbVideoSessionOut_ : videoSessionOut_)->forceIFrame();
}

void TLKVideoSender::outputVideoData(std::span<const uint8_t> frame,
                                     const std::shared_ptr<TLKVideoFrameContext>& context, int16_t seqId,
                                     bool isThumb) {
  auto transport = session();
  // Nothing is sent or counted while the transport lists exactly one active participant. An empty
  // list does not stop the send.
  if (!transport || transport->activeParticipants().size() == 1) return;
  const int64_t uid = transport->vuid();
  TLKCallQualityMgr& quality = environment_.quality;
  if (isThumb) {
    quality.addVideoThumbData(int64_t(frame.size()), uid);
    quality.addVideoThumbFrame(1, uid);
  } else {
    quality.addVideoMainData(int64_t(frame.size()), uid);
    quality.addVideoMainFrame(1, uid);
  }
  // A missing context is replaced by a default one. Its serialised bytes become the context block,
  // and its `isIFrame` sets the key-frame flag.
  const TLKVideoFrameContext header = context ? *context : TLKVideoFrameContext();
  quality.recordVideoEncodeStart(false, true, isThumb, header.timestamp(),
                                 environment_.codec.runtime.clock().wallMs());
  transport->sendVideoData(frame, header.toData(), seqId, header.isIFrame() != 0, isThumb);
}

}  // namespace tlk
