// The application's background and foreground changes, other calls taking over, the device's rotation
// and camera troubles, as the video engine follows them while the camera is in use.
#include "Platform/System/ApplicationState.h"
#include "Platform/System/CallObserver.h"
#include "Platform/System/DeviceOrientation.h"
#include "Runtime/Dict.h"
#include "Runtime/NotificationCenter.h"
#include "Transport/TLKLog.h"
#include "Transport/TLKSdwan.h"
#include "Video/TLKVideoCapture.h"
#include "Video/TLKVideoEngine.h"
#include "Video/TLKVideoReceiver.h"
#include "Video/TLKVideoSender.h"
#include "Video/TLKVideoSessionIn.h"

namespace tlk {

// Each registration's token goes into observers_ so that removeObservations can drop it later.
// Handlers hold only a weak pointer, so a notification that arrives after the engine is gone does
// nothing. Each call adds a new set of registrations.
void TLKVideoEngine::observe() {
  std::weak_ptr<TLKVideoEngine> weak = weak_from_this();
  // Binds a handler that takes no arguments. `object` limits the notification to one sender, here
  // the orientation provider; nullptr accepts the notification from any sender.
  auto on = [&](const char* name, const void* object, void (TLKVideoEngine::*handler)()) {
    observers_.push_back(env_.notifications.addObserver(name, object, [weak, handler](const Notification&) {
      if (auto self = weak.lock()) (self.get()->*handler)();
    }));
  };
  // Camera notifications carry their reason in the user info under "reason". When it is missing or
  // not a string, the handler gets an empty string.
  auto onCamera = [&](const char* name, void (TLKVideoEngine::*handler)(const std::string&)) {
    observers_.push_back(
        env_.notifications.addObserver(name, nullptr, [weak, handler](const Notification& n) {
          const auto self = weak.lock();
          if (!self) return;
          const Dict* reason = dict::find(n.userInfo, "reason");
          (self.get()->*handler)(reason && reason->is_string() ? reason->get<std::string>() : std::string());
        }));
  };
  // Both helpers capture by reference and push into observers_, so they run only inside this call.
  // They run under the same lock that removeObservations takes to swap the tokens out.
  std::lock_guard lock(lock_);
  on(DeviceOrientationProvider::kDidChange, &env_.deviceOrientation, &TLKVideoEngine::handleRotation);
  on(ApplicationState::kDidEnterBackground, nullptr, &TLKVideoEngine::handleEnterBackground);
  on(ApplicationState::kWillEnterForeground, nullptr, &TLKVideoEngine::handleEnterForeground);
  on(ApplicationState::kWillResignActive, nullptr, &TLKVideoEngine::handleResignActive);
  on(ApplicationState::kDidBecomeActive, nullptr, &TLKVideoEngine::handleBecameActive);
  onCamera(kCaptureSessionRuntimeError, &TLKVideoEngine::handleCaptureRuntimeError);
  onCamera(kCaptureSessionWasInterrupted, &TLKVideoEngine::handleCaptureInterrupted);
  onCamera(kCaptureSessionInterruptionEnded, &TLKVideoEngine::handleCaptureInterruptionEnded);
}

void TLKVideoEngine::removeObservations() {
  std::vector<uint64_t> tokens;
  {
    std::lock_guard lock(lock_);
    // The tokens are taken under the lock, and the notification center is then called without
    // lock_ held. After the swap observers_ is empty, so a second call removes nothing.
    tokens.swap(observers_);
  }
  for (uint64_t token : tokens) env_.notifications.removeObserver(token);
}

void TLKVideoEngine::handleEnterBackground() {
  TLK_LOG(logger(), TLKLogLevelInfo, "didEnterBackground");
  // Set before the parts are told, so code reading isAppStateBackground() during the steps below
  // already sees the background state.
  isAppStateBackground_ = true;
  if (auto capture = videoCapture()) capture->CaptureSessionStop();
  if (auto s = sender()) {
    s->videoSessionOut().handleEnterBackground();
    s->thumbVideoSessionOut().handleEnterBackground();
  }
  receiver_->handleEnterBackground();
  if (auto session = transportSession()) session->setAppForeground(false);
}

void TLKVideoEngine::handleEnterForeground() {
  TLK_LOG(logger(), TLKLogLevelInfo, "willEnterForeground");
  isAppStateBackground_ = false;
  if (auto s = sender()) {
    s->videoSessionOut().handleEnterForeground();
    s->thumbVideoSessionOut().handleEnterForeground();
  }
  // The camera restarts only if the user left it on. videoCapture() is null when no capture
  // exists, and then nothing starts.
  if (auto capture = videoCapture(); capture && isCameraOn_) capture->CaptureSessionStart();
  receiver_->handleEnterForeground();
  auto session = transportSession();
  // The decoders were dropped in the background: every member on show needs a key frame.
  std::vector<int64_t> shown;
  {
    // Only the member ids are copied under the lock. The key-frame requests are made after it is
    // released.
    std::lock_guard lock(lock_);
    for (const auto& [uid, views] : tableUidsOfView_) shown.push_back(uid);
  }
  if (session) {
    for (int64_t uid : shown) {
      // A member is asked only when it still has a live view and is not this device's own id. The
      // device's own picture comes from the camera, not the decoders.
      if (!viewsOfUid(uid).empty() && uid != session->vuid()) session->askForIFrameFrom(uid);
    }
    // The transport learns of the foreground only after the key-frame requests are queued, and
    // only while a session exists.
    session->setAppForeground(true);
  }
}

void TLKVideoEngine::handleResignActive() {
  TLK_LOG(logger(), TLKLogLevelInfo, "willResignActive");
  // Only the first active system call is compared. If its UUID equals currentCallUUID(), the call
  // is this framework's own and the camera keeps running. Any other UUID, including the case where
  // own is empty, counts as another call taking over. With no active system call nothing happens.
  const auto calls = env_.callObserver.callUUIDs();
  if (calls.empty()) return;
  const std::string own = env_.currentCallUUID ? env_.currentCallUUID() : std::string();
  TLK_LOG(logger(), TLKLogLevelInfo, "callUUID:%@  callKit:%@", calls.front(), own);
  if (calls.front() == own) return;
  // Another call took over the device.
  handleEnterBackground();
  // The flag lets handleBecameActive undo only this path. A plain return to active after no
  // takeover leaves the camera and transport untouched.
  systemCallInterrupted_ = true;
  if (auto session = transportSession()) session->setAppInterrupted(true);
}

void TLKVideoEngine::handleBecameActive() {
  TLK_LOG(logger(), TLKLogLevelInfo, "didBecameActive");
  // Only a takeover recorded by handleResignActive is undone here, by replaying the foreground
  // steps and clearing the interruption on the transport.
  if (!systemCallInterrupted_) return;
  handleEnterForeground();
  systemCallInterrupted_ = false;
  if (auto session = transportSession()) session->setAppInterrupted(false);
}

void TLKVideoEngine::handleRotation() {
  const int orientation = env_.deviceOrientation.orientation();
  TLK_LOG(logger(), TLKLogLevelInfo, "device rotation changed %ld", int64_t(orientation));
  // Readings outside Portrait..LandscapeRight are ignored, so the last accepted orientation stays
  // in force for captured pictures.
  if (orientation >= DeviceOrientationPortrait && orientation <= DeviceOrientationLandscapeRight)
    setOrientationFrom(orientation);
}

void TLKVideoEngine::handleCaptureRuntimeError(const std::string& error) {
  auto capture = videoCapture();
  if (!capture) return;
  capture->handleCaptureRuntimeError(error);
  // After the capture has handled the error, its session is restarted, but only while the user has
  // the camera on.
  if (isCameraOn_) capture->CaptureSessionStart();
}

void TLKVideoEngine::handleCaptureInterrupted(const std::string& reason) {
  // Without a capture object the event is dropped; nothing is queued for a later capture.
  if (auto capture = videoCapture()) capture->handleCaptureInterrupted(reason);
}

void TLKVideoEngine::handleCaptureInterruptionEnded(const std::string& reason) {
  if (auto capture = videoCapture()) capture->handleCaptureInterruptionEnded(reason);
}

}  // namespace tlk
