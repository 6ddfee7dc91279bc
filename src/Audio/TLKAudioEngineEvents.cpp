/*
 * Keeps the audio graph working through platform audio events: interruptions, media-services
 * resets, route changes and the application going inactive or active. observeNotifications
 * registers handlers that hold weak pointers, and stopObservingNotifications removes every token
 * it stored. Two recovery paths share the work: restartGraph starts the existing graph again,
 * while rebuildGraph destroys it and builds a new one. Both prepare the audio session again and
 * reapply the last requested speaker state. restartGraph also clears the software echo canceller's
 * far-end buffer directly, and rebuildGraph leaves that to its callback.
 */
#include "Audio/TLKAudioEngine.h"
#include "Audio/TLKAudioFilterAEC3.h"
#include "Audio/TLKExternalAudio.h"
#include "Platform/Audio/AudioSession.h"
#include "Platform/System/ApplicationState.h"
#include "Platform/System/CallObserver.h"
#include "Runtime/Dict.h"
#include "Transport/TLKLog.h"
#include "Transport/TLKSdwan.h"

namespace tlk {

namespace {
// Names for route-change reasons in the log. A reason with no case here, such as 5, gives nullptr
// and is logged as an empty value.
const char* routeChangeReasonName(int64_t reason) {
  switch (reason) {
    case 0:
      return "Unknown";
    case 1:
      return "NewDeviceAvailable";
    case 2:
      return "OldDeviceUnavailable";
    case 3:
      return "CategoryChange";
    case 4:
      return "Override";
    case 6:
      return "WakeFromSleep";
    case 7:
      return "NoSuitableRouteForCategory";
    case 8:
      return "RouteConfigurationChange";
    default:
      return nullptr;
  }
}
}  // namespace

void TLKAudioEngine::observeNotifications() {
  // Handlers hold only a weak pointer, so a pending notification never keeps the engine alive and
  // is dropped once the engine is gone.
  std::weak_ptr<TLKAudioEngine> weak = weak_from_this();
  // Capturing by reference is enough because observe is only called inside this function.
  auto observe = [&](const char* name, void (TLKAudioEngine::*handler)(const Notification&)) {
    // Tokens are kept so that stopObservingNotifications can remove each observer.
    observations_.push_back(
        env_.notifications.addObserver(name, nullptr, [weak, handler](const Notification& n) {
          if (auto self = weak.lock()) ((*self).*handler)(n);
        }));
  };
  observe(AudioSession::kInterruptionNotification, &TLKAudioEngine::handleAudioInterruption);
  observe(AudioSession::kMediaServicesWereResetNotification, &TLKAudioEngine::handleMediaServicesReset);
  observe(AudioSession::kRouteChangeNotification, &TLKAudioEngine::handleAudioRouteChange);
  observations_.push_back(env_.notifications.addObserver(ApplicationState::kWillResignActive, nullptr,
                                                         [weak](const Notification&) {
                                                           if (auto self = weak.lock())
                                                             self->applicationWillResignActive();
                                                         }));
  observations_.push_back(env_.notifications.addObserver(ApplicationState::kDidBecomeActive, nullptr,
                                                         [weak](const Notification&) {
                                                           if (auto self = weak.lock())
                                                             self->applicationDidBecomeActive();
                                                         }));
  // The volume observer only logs. Its handle is kept apart from the notification tokens.
  volumeObservation_ = env_.audioSession.observeOutputVolume([weak](float oldVolume, float newVolume) {
    if (auto self = weak.lock())
      TLK_LOG(self->logger(), TLKLogLevelInfo, "audio volume old: %@ new: %@", oldVolume, newVolume);
  });
}

void TLKAudioEngine::stopObservingNotifications() {
  // Both stores are emptied, so a second call finds nothing to remove.
  for (auto token : observations_) env_.notifications.removeObserver(token);
  observations_.clear();
  if (volumeObservation_) env_.audioSession.removeVolumeObserver(*volumeObservation_);
  volumeObservation_.reset();
}

void TLKAudioEngine::resetEchoReference() {
  // Only the software canceller keeps a far-end buffer, so nothing is done while it is off.
  if (!isOpenAEC_) return;
  std::lock_guard lock(mutex_);
  if (webrtcAEC3_) webrtcAEC3_->resetReferenceBuffer();
}

void TLKAudioEngine::restartGraph() {
  // Session setup and the speaker override are applied again before the graph starts. isSpeakerOn_
  // holds the last requested state, not the current route.
  PrepareAudioSession();
  setSpeaker(isSpeakerOn_);
  resetEchoReference();
  if (auto graph = audioGraph()) graph->AUGraphStart();
}

void TLKAudioEngine::rebuildGraph(const std::function<void()>& beforeStart) {
  std::shared_ptr<TLKAudioGraph> old;
  {
    std::lock_guard lock(mutex_);
    // The old graph is taken out under the lock, so audioGraph() returns none while the rebuild
    // runs. It is then stopped and destroyed outside the lock.
    old = std::move(audioGraph_);
  }
  if (old) {
    old->AUGraphStop();
    old->AUGraphDestroy();
  }
  PrepareAudioSession();
  auto graph = makeGraph();
  // beforeStart runs before the new graph is published or started, so any filters it adds are in
  // place before capture begins.
  beforeStart();
  // The graph's own echo-cancel unit is used only when the software canceller is off.
  graph->setUsingAudioProcessingUnitForEchoCancel(!isOpenAEC_);
  setSpeaker(isSpeakerOn_);
  {
    std::lock_guard lock(mutex_);
    audioGraph_ = graph;
  }
  graph->AUGraphCreate();
  graph->AUGraphStart();
}

void TLKAudioEngine::handleAudioInterruption(const Notification& notification) {
  const auto type = dict::getInt64(notification.userInfo, AudioSession::kInterruptionTypeKey);
  const auto option = dict::getInt64(notification.userInfo, AudioSession::kInterruptionOptionKey);
  TLK_LOG(logger(), TLKLogLevelInfo, "handleAudioInterruption: interruptionType=%@ interruptionOption=%@",
          type, option);
  auto graph = audioGraph();
  auto session = transportSession();
  // Began stops the graph and flags the session. Ended restarts only a graph that exists and is
  // not running. Any other type is only logged.
  if (type == AudioSession::kInterruptionTypeBegan) {
    if (graph) graph->AUGraphStop();
    if (session) session->setAppAudioInterrupted(true);
  } else if (type == AudioSession::kInterruptionTypeEnded && graph && !graph->isAUGraphRunning()) {
    restartGraph();
    if (session) session->setAppAudioInterrupted(false);
  }
}

void TLKAudioEngine::handleMediaServicesReset(const Notification& notification) {
  TLK_LOG(logger(), TLKLogLevelWarning, "handleMediaServicesReset: %@", notification.name);
  rebuildGraph([this] { resetEchoReference(); });
}

void TLKAudioEngine::handleAudioRouteChange(const Notification& notification) {
  const int64_t reason =
      dict::getInt64(notification.userInfo, AudioSession::kRouteChangeReasonKey).value_or(0);
  const char* name = routeChangeReasonName(reason);
  TLK_LOG(logger(), TLKLogLevelInfo, "handleAudioRouteChange Reason(%ld): %@", long(reason),
          name ? std::optional<std::string>(name) : std::nullopt);
  // Reapplies the requested speaker state on the new route. setSpeaker skips the override when a
  // headset or Bluetooth output is present.
  setSpeaker(isSpeakerOn_);
  // The new route may have played nothing for a while: drop what piled up in the tracks.
  if (auto external = externalAudio()) external->resetBuffer();
}

// Another phone call (not ours on the call screen) takes the audio while the application is inactive.
void TLKAudioEngine::applicationWillResignActive() {
  // The first call whose UUID differs from ours sets the flag and tells the session. If every call
  // is ours, or there are none, nothing changes.
  const std::string ours = env_.currentCallUUID();
  for (const auto& uuid : env_.callObserver.callUUIDs()) {
    if (uuid == ours) continue;
    interruptedByOtherCall_ = true;
    if (auto session = transportSession()) session->setAppInterrupted(true);
    return;
  }
}

void TLKAudioEngine::applicationDidBecomeActive() {
  // exchange clears the flag and reports whether it was set. After another call, only the session
  // flag is lifted and the graph is left alone.
  if (interruptedByOtherCall_.exchange(false)) {
    if (auto session = transportSession()) session->setAppInterrupted(false);
    return;
  }
  auto graph = audioGraph();
  // Otherwise, a graph that exists but stopped while the application was inactive is restarted.
  if (graph && !graph->isAUGraphRunning()) {
    TLK_LOG(logger(), TLKLogLevelInfo,
            "重新启动AuGraph，可能是被屏幕使用时间限制打断之后恢复, "
            "也可能是ios12.4之后，在后台mediaServicesReset后，AuGraph起不来，进前台重启");
    restartGraph();
  }
}

}  // namespace tlk
