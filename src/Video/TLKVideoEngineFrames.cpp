// Pictures on their way to the views: local camera pictures (shown, then sent) and decoded remote
// pictures. Both cross to the main queue with a counter raised, so that a main queue that falls
// behind makes pictures be dropped instead of queued without bound.
#include "CallQualityReport/TLKCallQualityMgr.h"
#include "Platform/Camera/CameraTypes.h"
#include "Runtime/Random.h"
#include "Runtime/Runtime.h"
#include "Transport/TLKLog.h"
#include "Transport/TLKSdwan.h"
#include "Video/OpenGL/TLKGLView.h"
#include "Video/TLKVideoEngine.h"
#include "Video/TLKVideoEngineDelegate.h"
#include "Video/TLKVideoReceiver.h"
#include "Video/TLKVideoSender.h"

namespace tlk {

namespace {

void applyTransform(TLKGLView& view, const std::optional<TLKVideoTransform>& transform) {
  // A member with no stored transform gets a default record. A view that last showed another
  // member's mirror or perspective is therefore reset rather than keeping it.
  const TLKVideoTransform record = transform.value_or(TLKVideoTransform{});
  view.setMirrorHorizontal(record.mirrorHorizontal());
  view.setMirrorVertical(record.mirrorVertical());
  view.setPerspectiveMatrix(record.perspectiveMatrix());
}

}  // namespace

void TLKVideoEngine::onNewVideoCaptureData(const camera::CaptureSample& sample,
                                           const std::shared_ptr<TLKVideoFrameContext>& context) {
  std::shared_ptr<codec::PixelBuffer> picture = sample.imageBuffer;
  if (!picture || !context) return;
  // Stamps each picture with the current orientation flag and the low 16 bits of the wall clock in
  // ms. For example, 1,000,000 ms & 0xffff = 16,960.
  context->setForLocalPreview(true);
  context->setFlag(flagDeviceOrientation_);
  context->setTimestamp(int16_t(env_.service.runtime().clock().wallMs() & 0xffff));

  // `waiting` counts pictures posted to the main queue but not yet shown. Values 0..3 post, so up
  // to 4 can be pending. With 3 waiting, this one posts and makes 4, and the next sees 4 > 3 and
  // is dropped. Only about one drop in ten is logged.
  const int32_t waiting = numOfRetainCapturedSampleBuffer_;
  if (waiting > kMaxRetainedCaptured) {
    if (env_.service.runtime().random().oneIn(10)) {
      TLK_LOG(logger(), TLKLogLevelWarning,
              "+++++ number of retained captured sampleBuffer: %d > 3, cancel onLocalVideoFrameReady on main "
              "queue. (1/10)",
              waiting);
    }
    return;
  }
  if (waiting == kMaxRetainedCaptured) {
    TLK_LOG(
        logger(), TLKLogLevelWarning,
        "+++++ number of retained captured sampleBuffer: %d == 3, will cancel onLocalVideoFrameReady on main "
        "queue when > 3",
        waiting);
  }
  ++numOfRetainCapturedSampleBuffer_;
  std::weak_ptr<TLKVideoEngine> weak = weak_from_this();
  // The closure keeps the picture and context alive until it runs. The weak pointer keeps queued
  // pictures from holding the engine. The counter is lowered only after the picture is shown.
  mainQueue().async([weak, picture, context] {
    if (auto self = weak.lock()) {
      self->showCapturedPicture(picture, context);
      --self->numOfRetainCapturedSampleBuffer_;
    }
  });
}

void TLKVideoEngine::showCapturedPicture(const std::shared_ptr<codec::PixelBuffer>& picture,
                                         const std::shared_ptr<TLKVideoFrameContext>& context) {
  // The preview shows the camera before the call; only a running call reports and sends it.
  const bool running = isRunning_;
  // Outside a call and preview, captured pictures are discarded. In preview they are drawn but
  // neither reported nor sent.
  if (!running && !isPreviewing_) return;
  if (running) {
    if (auto target = delegate()) target->onLocalVideoFrameReady(picture, *context);
  }
  // Local views are registered under this device's own member id.
  const int64_t uid = vuid();
  std::vector<std::shared_ptr<TLKGLView>> views, tempViews;
  std::shared_ptr<codec::PixelBuffer> background;
  {
    std::lock_guard lock(lock_);
    views = liveViews(tableUidsOfView_, uid);
    tempViews = liveViews(tempUidsOfView_, uid);
    background = greenCurtainBackground_;
  }
  const auto transform = transforms_.transformOf(uid);
  const bool greenCurtain = isGreenCurtainOn_;
  std::shared_ptr<codec::PixelBuffer> toSend;
  // When a view returns a rendered buffer, the last one returned replaces the raw camera picture
  // as what gets sent. For this reason every view is drawn before sending.
  auto draw = [&](TLKGLView& view) {
    view.setFrameContext(*context);
    view.setGreenCurtainOn(greenCurtain);
    view.setBackgroundImageBuffer(background);
    applyTransform(view, transform);
    if (auto drawn = view.renderImageBuffer(picture)) toSend = std::move(drawn);
  };
  for (const auto& view : views) {
    // A view can sit under this id in the table while bound to another member. Such views are
    // skipped with a warning rather than drawn.
    if (view->uid() != uid) {
      TLK_LOG(logger(), TLKLogLevelWarning,
              "glview in table but uid:%lld != vuid:%lld when render captured video", view->uid(), uid);
      continue;
    }
    draw(*view);
  }
  for (const auto& view : tempViews) {
    // Temporary views are matched by lastUid, the member they showed before being rebound.
    if (view->lastUid() != uid) {
      TLK_LOG(logger(), TLKLogLevelWarning,
              "glview in temp table but lastUid:%lld != vuid:%lld when render captured video",
              view->lastUid(), uid);
      continue;
    }
    draw(*view);
  }
  // Preview ends here; only a running call sends.
  if (!running) return;
  if (auto s = sender()) s->send(toSend ? toSend : picture, context);
}

void TLKVideoEngine::receiveVideoFrame(const std::shared_ptr<codec::PixelBuffer>& picture,
                                       const std::shared_ptr<TLKVideoFrameContext>& context, int64_t from) {
  if (!isRunning_ || !picture) return;
  const int32_t waiting = numOfRetainReceivedSampleBuffer_;
  // Same scheme as for captured pictures, with a limit of 9. Values 0..9 post, so up to 10 can be
  // pending. A dropped picture is also recorded as one lost frame from that member for the quality
  // report.
  if (waiting > kMaxRetainedReceived) {
    if (env_.service.runtime().random().oneIn(10)) {
      TLK_LOG(
          logger(), TLKLogLevelWarning,
          "+++++ number of retained received sampleBuffer: %d >= 10, cancel onRemoteVideoFrameReady on main "
          "queue.(1/10)",
          waiting);
    }
    env_.quality.recordLostFrame(from, 1);
    return;
  }
  if (waiting == kMaxRetainedReceived) {
    TLK_LOG(logger(), TLKLogLevelWarning,
            "+++++ number of retained received sampleBuffer: %d == 9, will cancel onRemoteVideoFrameReady on "
            "main queue when >= 10",
            waiting);
  }
  ++numOfRetainReceivedSampleBuffer_;
  // A missing context is replaced by an empty one, so showReceivedPicture can dereference it.
  auto shown = context ? context : std::make_shared<TLKVideoFrameContext>();
  std::weak_ptr<TLKVideoEngine> weak = weak_from_this();
  mainQueue().async([weak, picture, shown, from] {
    if (auto self = weak.lock()) {
      self->showReceivedPicture(picture, shown, from);
      --self->numOfRetainReceivedSampleBuffer_;
    }
  });
}

void TLKVideoEngine::showReceivedPicture(const std::shared_ptr<codec::PixelBuffer>& picture,
                                         const std::shared_ptr<TLKVideoFrameContext>& context, int64_t from) {
  // A picture decoded just before the engine stopped belongs to no view any more.
  if (!isRunning_) return;
  // The delegate is told before any view draws.
  if (auto target = delegate()) target->onRemoteVideoFrameReady(picture, *context, from);
  std::vector<std::shared_ptr<TLKGLView>> views, tempViews;
  {
    std::lock_guard lock(lock_);
    views = liveViews(tableUidsOfView_, from);
    tempViews = liveViews(tempUidsOfView_, from);
  }
  const auto transform = transforms_.transformOf(from);
  auto draw = [&](TLKGLView& view) {
    view.setFrameContext(*context);
    // Received pictures never use the green curtain. Clearing it here keeps a view reused from the
    // local preview from compositing a remote picture.
    view.setGreenCurtainOn(false);
    view.setBackgroundImageBuffer(nullptr);
    applyTransform(view, transform);
    view.renderImageBuffer(picture);
  };
  for (const auto& view : views) {
    if (view->uid() != from) {
      TLK_LOG(logger(), TLKLogLevelWarning,
              "glview in table but uid:%lld != from:%lld when render received video", view->uid(), from);
      continue;
    }
    // The new member's first picture ends the display of the one shown before.
    if (const int64_t previous = view->lastUid(); previous != 0) {
      // Drops the temporary binding so later pictures of the previous member stop reaching this
      // view. lastUid is then reset to 0, meaning none, so this happens once.
      unRegisterGLViewForTempUid(view.get(), previous);
      view->setLastUid(0);
    }
    draw(*view);
  }
  for (const auto& view : tempViews) {
    if (view->lastUid() != from) {
      TLK_LOG(logger(), TLKLogLevelWarning,
              "glview in temp table but lastUid:%lld != from:%lld when render received video",
              view->lastUid(), from);
      continue;
    }
    draw(*view);
  }
}

void TLKVideoEngine::didReceiveVideoData(TLKTransportSession& /*session*/, std::span<const uint8_t> data,
                                         std::span<const uint8_t> context, int16_t seqId, int64_t from) {
  // The bytes go to the receive step as received; the receive step makes the member's session on
  // its first frame.
  receiver_->receiveVideoData(data, context, seqId, from);
}

void TLKVideoEngine::askForIFrameFrom(TLKTransportSession& /*session*/, int64_t /*uid*/, bool isThumb) {
  // The member id is ignored: the request only picks the main or the thumbnail stream. Nothing is
  // sent outside a running call.
  if (!isRunning_) return;
  if (auto s = sender()) s->askForIFrame(isThumb);
}

void TLKVideoEngine::stopAcceptVideoForLowBandwidth(TLKTransportSession& /*session*/, bool flag) {
  std::weak_ptr<TLKVideoEngine> weak = weak_from_this();
  // Delivered on the main queue like the frame callbacks. It is dropped if the engine is gone by
  // then.
  mainQueue().async([weak, flag] {
    auto self = weak.lock();
    if (!self) return;
    if (auto target = self->delegate()) target->onStopAcceptVideo(flag);
  });
}

}  // namespace tlk
