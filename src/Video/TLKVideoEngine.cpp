/*
 * Ties camera capture, sending, receiving and remote transform commands together for a call. make
 * builds the engine with its receiver and two weak relay delegates. Start creates a sender from
 * the stored mode, bitrates and frame rate, resets the receiver and starts the preview, which
 * creates the camera capture when none exists. Stop undoes this: observations, orientation
 * notifications, receiver participants, capture, sender, receiver sessions, views and transforms,
 * and it sets the camera-on flag back to true. Audio requests go through AudioRelay, so
 * setAudioSync can attach or replace the audio side at any time; session, sender, capture and
 * delegate are guarded by lock_ and returned as copies.
 */
#include "Video/TLKVideoEngine.h"

#include <errno.h>

#include "Handlers/PXSystemErrorHandler.h"
#include "Platform/System/ApplicationState.h"
#include "Platform/System/DeviceOrientation.h"
#include "Transport/TLKLog.h"
#include "Transport/TLKSdwan.h"
#include "Video/TLKVideoAudioSync.h"
#include "Video/TLKVideoCapture.h"
#include "Video/TLKVideoEngineDelegate.h"
#include "Video/TLKVideoReceiver.h"
#include "Video/TLKVideoSender.h"

namespace tlk {

// Exists from construction, so the receiver and sender hold one fixed TLKVideoAudioSync. Without a
// target it answers 0 and 10 and drops requests, the same answers TLKVideoAudioSyncOf gives once
// its engine is gone.
class TLKVideoEngine::AudioRelay final : public TLKVideoAudioSync {
 public:
  void setTarget(std::shared_ptr<TLKVideoAudioSync> target) {
    std::lock_guard lock(mutex_);
    target_ = std::move(target);
  }
  int16_t getCurrentPlayingSeqidOf(int64_t uid) const override {
    auto t = target();
    return t ? t->getCurrentPlayingSeqidOf(uid) : int16_t(0);
  }
  int32_t getAudioFrameMsOf(int64_t uid) const override {
    auto t = target();
    return t ? t->getAudioFrameMsOf(uid) : 10;
  }
  void setVideoDelayExtra(int32_t frames, int64_t uid) override {
    if (auto t = target()) t->setVideoDelayExtra(frames, uid);
  }
  int16_t getCurrentRecordingSeqid() const override {
    auto t = target();
    return t ? t->getCurrentRecordingSeqid() : int16_t(0);
  }

 private:
  // The target is copied under the mutex and used outside it, so a slow audio call never blocks
  // setTarget.
  std::shared_ptr<TLKVideoAudioSync> target() const {
    std::lock_guard lock(mutex_);
    return target_;
  }
  mutable std::mutex mutex_;
  std::shared_ptr<TLKVideoAudioSync> target_;
};

namespace {

// Hands pictures to the engine while it exists.
class ReceivedPictures final : public TLKVideoSessionInDelegate {
 public:
  explicit ReceivedPictures(std::weak_ptr<TLKVideoEngine> engine) : engine_(std::move(engine)) {}
  void receiveVideoFrame(const std::shared_ptr<codec::PixelBuffer>& picture,
                         const std::shared_ptr<TLKVideoFrameContext>& context, int64_t from) override {
    if (auto engine = engine_.lock()) engine->receiveVideoFrame(picture, context, from);
  }

 private:
  std::weak_ptr<TLKVideoEngine> engine_;
};

// Held by the engine and holding it weakly, so the capture's delegate does not keep the engine
// alive.
class CapturedPictures final : public TLKVideoCaptureDelegate {
 public:
  explicit CapturedPictures(std::weak_ptr<TLKVideoEngine> engine) : engine_(std::move(engine)) {}
  void onNewVideoCaptureData(const camera::CaptureSample& sample,
                             const std::shared_ptr<TLKVideoFrameContext>& context) override {
    if (auto engine = engine_.lock()) engine->onNewVideoCaptureData(sample, context);
  }

 private:
  std::weak_ptr<TLKVideoEngine> engine_;
};

}  // namespace

// The relays need a shared_ptr to the engine and so are built after construction; the capture
// delegate is attached later, in StartPreview.
std::shared_ptr<TLKVideoEngine> TLKVideoEngine::make(Environment environment) {
  std::shared_ptr<TLKVideoEngine> engine(new TLKVideoEngine(std::move(environment)));
  engine->receivedPictures_ = std::make_shared<ReceivedPictures>(engine);
  engine->capturedPictures_ = std::make_shared<CapturedPictures>(engine);
  engine->receiver_->setDelegate(engine->receivedPictures_);
  return engine;
}

TLKVideoEngine::TLKVideoEngine(Environment environment)
    : env_(std::move(environment)),
      transforms_(env_.service.logger(), env_.dataEngine),
      audio_(std::make_shared<AudioRelay>()),
      videoFramerate_(env_.service.devicePolicy().supportVideoFrameRate.load()) {
  // Without an error handler the process-wide singleton is used.
  if (!env_.errorHandler) env_.errorHandler = &PXSystemErrorHandler::singleton();
  // The background test reads the application state each time the codec asks, not once here.
  receiver_ = TLKVideoReceiver::create(
      {.codec = {env_.service.runtime(), logger(), *env_.errorHandler,
                 [&app = env_.application] { return app.state() == ApplicationStateKind::Background; },
                 env_.codecFactory},
       .quality = env_.quality,
       .audio = audio_});
  // The receiver starts stopped; Start turns it on.
  receiver_->setRunning(false);
}

TLKVideoEngine::~TLKVideoEngine() {
  removeObservations();
  // Orientation notifications are ended only while previewing, matching the begin in StartPreview.
  if (isPreviewing_) env_.deviceOrientation.endGeneratingDeviceOrientationNotifications();
  // If the engine held the last reference, the queued stop and destroy find the capture gone, and
  // the capture's destructor stops the session instead.
  if (auto capture = videoCapture()) {
    capture->setDelegate({});
    capture->CaptureSessionStop();
    capture->CaptureSessionDestroy();
  }
}

Queue& TLKVideoEngine::mainQueue() const {
  return env_.service.runtime().mainQueue();
}

TLKLogger& TLKVideoEngine::logger() const {
  return env_.service.logger();
}

std::shared_ptr<TLKTransportSession> TLKVideoEngine::transportSession() const {
  std::lock_guard lock(lock_);
  return transportSession_;
}

std::shared_ptr<TLKVideoSender> TLKVideoEngine::sender() const {
  std::lock_guard lock(lock_);
  return sender_;
}

std::shared_ptr<TLKVideoCapture> TLKVideoEngine::videoCapture() const {
  std::lock_guard lock(lock_);
  return videoCapture_;
}

std::shared_ptr<TLKVideoEngineDelegate> TLKVideoEngine::delegate() const {
  std::lock_guard lock(lock_);
  return delegate_.lock();
}

void TLKVideoEngine::setDelegate(std::weak_ptr<TLKVideoEngineDelegate> delegate) {
  std::lock_guard lock(lock_);
  delegate_ = std::move(delegate);
}

void TLKVideoEngine::setAudioSync(std::shared_ptr<TLKVideoAudioSync> audio) {
  audio_->setTarget(std::move(audio));
}

int64_t TLKVideoEngine::vuid() const {
  // Before the call's session exists (the caller's preview) the logged-in uid is the local member.
  auto session = transportSession();
  return session ? session->vuid() : env_.service.loginManager().lastVuid();
}

std::shared_ptr<TLKVideoSessionOut> TLKVideoEngine::videoSessionOut() const {
  auto s = sender();
  return s ? s->videoSessionOutPtr() : nullptr;
}

std::shared_ptr<TLKVideoSessionOut> TLKVideoEngine::thumbVideoSessionOut() const {
  auto s = sender();
  return s ? s->thumbVideoSessionOutPtr() : nullptr;
}

std::shared_ptr<TLKVideoSessionIn> TLKVideoEngine::videoSessionIn(int64_t uid) const {
  return receiver_->session(uid);
}

std::vector<std::shared_ptr<TLKVideoSessionIn>> TLKVideoEngine::videoSessionIns() const {
  return receiver_->sessions();
}

void TLKVideoEngine::setTransportSession(std::shared_ptr<TLKTransportSession> session) {
  {
    std::lock_guard lock(lock_);
    transportSession_ = session;
    // The sender gets the new session under the same lock Start and Stop use to swap sender_, so
    // it cannot miss the change.
    if (sender_) sender_->setTransportSession(session);
  }
  receiver_->setTransportSession(session);
  transforms_.setTransportSession(session);
  if (!session) return;
  session->setVideoDelegate(weak_from_this());
  // Foreground is set at once, then overwritten on the main queue from the real application state
  // if the session still exists. The camera is reported off until Start reports isCameraOn_.
  session->setAppForeground(true);
  std::weak_ptr<TLKTransportSession> weakSession = session;
  mainQueue().async([weakSession, &app = env_.application] {
    if (auto s = weakSession.lock()) s->setAppForeground(app.state() != ApplicationStateKind::Background);
  });
  session->setAppInterrupted(false);
  session->setAppCameraOn(false);
}

bool TLKVideoEngine::isCameraAuthorized() const {
  // True only when a camera list was given and it lists at least one camera.
  return env_.cameras && !env_.cameras().empty();
}

void TLKVideoEngine::setActiveParticipants(const std::vector<int64_t>& uids) {
  // Ignored while stopped; Start takes the participants from the session instead.
  if (!isRunning_) return;
  receiver_->setActiveParticipants(uids);
  transforms_.setActiveParticipants(uids);
}

void TLKVideoEngine::setMode(uint16_t mode) {
  // Stored so a sender created later by Start gets the same mode.
  mode_ = mode;
  if (auto s = sender()) s->setMode(mode);
}

void TLKVideoEngine::Start() {
  // Repeated Starts build no second sender but still make sure the preview runs.
  if (!isRunning_) {
    auto session = transportSession();
    const std::vector<int64_t> participants =
        session ? session->activeParticipants() : std::vector<int64_t>{};
    auto sender = TLKVideoSender::create(
        {.codec = {env_.service.runtime(), logger(), *env_.errorHandler,
                   [&app = env_.application] { return app.state() == ApplicationStateKind::Background; },
                   env_.codecFactory},
         .quality = env_.quality,
         .currentRecordingSeqid = [audio = audio_] { return audio->getCurrentRecordingSeqid(); }},
        videoPreset_, isH264Preferred_);
    sender->setMode(mode_);
    sender->setVideoMaxBitrate(videoMaxBitrate_);
    sender->videoSessionOut().setAverageBitrate(videoAverageBitrate_);
    sender->videoSessionOut().setFramerate(uint32_t(videoFramerate_.load()));
    sender->setTransportSession(session);
    {
      std::lock_guard lock(lock_);
      sender_ = std::move(sender);
    }
    // Old sessions are cleared before the new participants are set, so nothing from a previous
    // call survives.
    receiver_->removeAllSessions();
    if (session) receiver_->setActiveParticipants(participants);
    receiver_->setRunning(true);
    if (session) session->setAppCameraOn(isCameraOn_);
    isRunning_ = true;
  }
  if (!isPreviewing_) StartPreview();
}

void TLKVideoEngine::setOrientationFrom(int value) {
  if (value >= DeviceOrientationPortrait && value <= DeviceOrientationLandscapeRight) {
    // Example: 3 gives flag 16 and orientation 3; a value outside the accepted range gives flag 0
    // and orientation 1.
    flagDeviceOrientation_ = uint16_t((value - 1) * 8);
    deviceOrientation_ = value;
  } else {
    flagDeviceOrientation_ = 0;
    deviceOrientation_ = 1;
  }
}

void TLKVideoEngine::StartPreview() {
  if (isPreviewing_) return;
  env_.deviceOrientation.beginGeneratingDeviceOrientationNotifications();
  setOrientationFrom(env_.deviceOrientation.orientation());
  const int32_t supported = env_.service.devicePolicy().supportVideoFrameRate;
  // The frame rate is capped at what the device policy allows.
  if (videoFramerate_ > supported) videoFramerate_ = supported;

  // The capture is created once and reused by later previews until Stop releases it.
  if (!videoCapture()) {
    auto capture = TLKVideoCapture::create(env_.service, env_.cameras ? env_.cameras : TLKCameraList([] {
                                             return std::vector<std::shared_ptr<camera::CaptureDevice>>{};
                                           }));
    capture->setDelegate(capturedPictures_);
    {
      std::lock_guard lock(lock_);
      videoCapture_ = capture;
    }
    cameraPosition_ = 2;
    // Settings go out before the session is created, and the session is started only while the
    // camera is meant to be on.
    applyCaptureSettings();
    capture->CaptureSessionCreate();
    if (isCameraOn_) capture->CaptureSessionStart();
  }
  numOfRetainCapturedSampleBuffer_ = 0;
  numOfRetainReceivedSampleBuffer_ = 0;
  isPreviewing_ = true;
  observe();
  std::weak_ptr<TLKVideoEngine> weak = weak_from_this();
  // isAppStateBackground_ is refreshed from the application state on the main queue, if the engine
  // still exists.
  mainQueue().async([weak] {
    if (auto self = weak.lock())
      self->isAppStateBackground_ = self->env_.application.state() == ApplicationStateKind::Background;
  });
}

void TLKVideoEngine::applyCaptureSettings() {
  setVideoFramerate(videoFramerate_);
  setCameraPosition(cameraPosition_);
  setVideoPreset(videoPreset_);
  setVideoAverageBitrate(videoAverageBitrate_);
}

void TLKVideoEngine::releaseCapture() {
  std::shared_ptr<TLKVideoCapture> capture;
  {
    std::lock_guard lock(lock_);
    // The capture is moved out under lock_ and torn down outside it. Its delegate is cleared
    // first, so no picture reaches the engine afterwards.
    capture = std::move(videoCapture_);
  }
  if (capture) {
    capture->setDelegate({});
    capture->CaptureSessionStop();
    capture->CaptureSessionDestroy();
  }
  if (auto session = transportSession()) session->setAppCameraOn(false);
}

void TLKVideoEngine::Stop() {
  if (!isRunning_ && !isPreviewing_) return;
  TLK_LOG(logger(), TLKLogLevelInfo, "Stop video engine");
  isPreviewing_ = false;
  isRunning_ = false;
  removeObservations();
  env_.deviceOrientation.endGeneratingDeviceOrientationNotifications();
  // No pause here: frames already queued see the engine stopped and are released.
  receiver_->setActiveParticipants(std::nullopt);
  releaseCapture();
  std::shared_ptr<TLKVideoSender> sender;
  ViewTable views, tempViews;  // released outside the lock
  {
    std::lock_guard lock(lock_);
    sender = std::move(sender_);
  }
  receiver_->setRunning(false);
  receiver_->removeAllSessions();
  // Reset to true, so the next Start reports the camera as on.
  isCameraOn_ = true;
  {
    std::lock_guard lock(lock_);
    views.swap(tableUidsOfView_);
    tempViews.swap(tempUidsOfView_);
  }
  transforms_.removeAll();
  const TLKDeviceInfo& device = env_.service.deviceInfo();
  TLK_LOG(logger(), TLKLogLevelInfo, "%@, iOS%@，SDK:%@, %@:%@", device.deviceModel, device.systemVersion,
          env_.service.sdkVersion(), std::string(program_invocation_short_name), env_.applicationVersion);
}

void TLKVideoEngine::onReceivedVideoTransformCommand(std::span<const uint8_t> data, int64_t from) {
  // Only forwards to transforms_, whose state Stop clears with removeAll.
  transforms_.onReceivedVideoTransformCommand(data, from);
}

}  // namespace tlk
