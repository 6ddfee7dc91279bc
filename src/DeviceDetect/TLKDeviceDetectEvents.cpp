// What the device check does when the system tells it something.
#include "DeviceDetect/TLKDeviceDetect.h"
#include "Platform/Audio/AudioDevice.h"
#include "Platform/Audio/AudioSession.h"
#include "Platform/System/ApplicationState.h"
#include "Platform/System/DeviceOrientation.h"
#include "Runtime/Dict.h"
#include "Transport/TLKLog.h"
#include "Transport/TLKSdwan.h"
#include "Video/TLKVideoCapture.h"
#include "Video/TLKVideoEngine.h"

namespace tlk {

// Each observer holds only a weak pointer to the check, so the notification center does not keep
// it alive. A notification that arrives after the check is gone does nothing. The tokens are kept
// in observations_. Most observers pass nullptr as the object and so hear every sender; the
// orientation observer listens only to env_.deviceOrientation.
void TLKDeviceDetect::observeNotifications() {
  std::weak_ptr<TLKDeviceDetect> weak = weak_from_this();
  auto observe = [&](const char* name, const void* object, auto handler) {
    observations_.push_back(
        env_.notifications.addObserver(name, object, [weak, handler](const Notification& n) {
          // When the check has already been destroyed, the lock fails and the handler is skipped.
          if (auto self = weak.lock()) handler(*self, n);
        }));
  };
  observe(ApplicationState::kDidBecomeActive, nullptr,
          [](TLKDeviceDetect& self, const Notification& n) { self.handleBecomeActive(n); });
  observe(AudioSession::kInterruptionNotification, nullptr,
          [](TLKDeviceDetect& self, const Notification& n) { self.handleAudioInterruption(n); });
  observe(AudioSession::kMediaServicesWereResetNotification, nullptr,
          [](TLKDeviceDetect& self, const Notification& n) { self.handleMediaServicesReset(n); });
  observe(AudioSession::kRouteChangeNotification, nullptr,
          [](TLKDeviceDetect& self, const Notification& n) { self.handleAudioRouteChange(n); });
  observe(kPXDeviceEventInCallNotification, nullptr,
          [](TLKDeviceDetect& self, const Notification& n) { self.handleGraphStartFailure(n); });
  observe(TLKVideoEngine::kCaptureSessionRuntimeError, nullptr,
          [](TLKDeviceDetect& self, const Notification& n) {
            // A missing "reason" in userInfo reaches the capture as an empty string. The camera is
            // started again only while cameraOn_ is set, so a camera the user switched off stays
            // off.
            self.videoCapture_->handleCaptureRuntimeError(dict::getString(n.userInfo, "reason").value_or(""));
            if (self.cameraOn_) self.startCamera();
          });
  observe(TLKVideoEngine::kCaptureSessionWasInterrupted, nullptr,
          [](TLKDeviceDetect& self, const Notification& n) {
            self.videoCapture_->handleCaptureInterrupted(dict::getString(n.userInfo, "reason").value_or(""));
          });
  observe(TLKVideoEngine::kCaptureSessionInterruptionEnded, nullptr,
          [](TLKDeviceDetect& self, const Notification& n) {
            self.videoCapture_->handleCaptureInterruptionEnded(
                dict::getString(n.userInfo, "reason").value_or(""));
          });
  observe(DeviceOrientationProvider::kDidChange, &env_.deviceOrientation,
          [](TLKDeviceDetect& self, const Notification&) { self.handleRotation(); });
}

void TLKDeviceDetect::handleRotation() {
  const int orientation = env_.deviceOrientation.orientation();
  // Orientation values 1 to 4 map to 0, 8, 16 and 24; for example, 3 gives (3 - 1) * 8 = 16. Any
  // other value leaves the previous flag unchanged.
  if (orientation >= 1 && orientation <= 4) flagDeviceOrientation_ = uint16_t((orientation - 1) * 8);
}

void TLKDeviceDetect::handleBecomeActive(const Notification& notification) {
  TLK_LOG(logger(), TLKLogLevelInfo, "detect: become active: %@", notification.name);
  auto graph = audioCapture();
  // The graph is restarted only when one exists and is not running. restartGraph also sets up the
  // session and the speaker again before starting it.
  if (graph && !graph->isAUGraphRunning()) {
    TLK_LOG(logger(), TLKLogLevelInfo, "detect: audio capture restart");
    restartGraph();
  }
}

void TLKDeviceDetect::handleAudioInterruption(const Notification& notification) {
  TLK_LOG(logger(), TLKLogLevelInfo, "detect: audio interruption: %@", notification.userInfo);
  const auto type = dict::getInt64(notification.userInfo, AudioSession::kInterruptionTypeKey);
  auto graph = audioCapture();
  // A notification without an interruption type is ignored, and so is one that arrives when there
  // is no graph.
  if (!graph || !type) return;
  if (*type == AudioSession::kInterruptionTypeBegan) {
    graph->AUGraphStop();
  } else if (*type == AudioSession::kInterruptionTypeEnded && !graph->isAUGraphRunning()) {
    restartGraph();
  }
}

// The old graph is taken out under the lock, so media threads stop seeing it, then stopped and
// destroyed outside the lock. A new graph is made and started even when there was no old one. It
// is published before it starts, and the stored speaker choice is applied to the new route first.
void TLKDeviceDetect::handleMediaServicesReset(const Notification& notification) {
  TLK_LOG(logger(), TLKLogLevelInfo, "detect: audio media reset: %@", notification.name);
  std::shared_ptr<TLKAudioGraph> old;
  {
    std::lock_guard lock(mutex_);
    old = std::move(audioCapture_);
  }
  if (old) {
    old->AUGraphStop();
    old->AUGraphDestroy();
  }
  setupAudioSession();
  auto graph = makeGraph();
  {
    std::lock_guard lock(mutex_);
    audioCapture_ = graph;
  }
  setSpeakerOn(speakerOn_);
  graph->AUGraphStart();
}

void TLKDeviceDetect::handleAudioRouteChange(const Notification& notification) {
  TLK_LOG(logger(), TLKLogLevelInfo, "detect: audio route change: %@", notification.userInfo);
  // Applies the stored speaker choice again on the new route; applySpeaker declines while
  // headphones or a Bluetooth output are in the route.
  setSpeakerOn(speakerOn_);
}

// Only the check's own graph: a call's graph posts the same notification.
void TLKDeviceDetect::handleGraphStartFailure(const Notification& notification) {
  auto graph = audioCapture();
  if (!graph || notification.object != graph.get()) return;
  // With no device provider the reason is empty, and the message then has no ": reason" part.
  const std::string reason = env_.devices ? env_.devices->lastFailure() : std::string();
  // The text reads, for example, "the audio device did not start: <reason>; retrying". It still
  // says retrying when startCount equals kMaxStartRetries and says giving up only above it.
  report(TLKDeviceDetectError::AudioDevice,
         "the audio device did not start" + (reason.empty() ? std::string() : ": " + reason) +
             (graph->startCount() <= TLKAudioGraph::kMaxStartRetries ? "; retrying" : "; giving up"));
}

}  // namespace tlk
