// The system call screen's reactions, local notifications for incoming calls and their texts.
#include "Call/TLKCallConstants.h"
#include "Call/TLKCallManager.h"
#include "Call/TLKCallManagerDelegate.h"
#include "Call/TLKLocalizedKeys.h"
#include "Call/TLKMediaBinding.h"
#include "Platform/System/LocalNotifications.h"
#include "Runtime/Dict.h"
#include "Transport/TLKSdwan.h"

namespace tlk {

// ---- system call screen

void TLKCallManager::callDidStart() {
  // Only logged; no state changes.
  TLK_LOG(logger(), TLKLogLevelInfo, "callkit: callDidStart");
}

void TLKCallManager::callDidAnswer() {
  TLK_LOG(logger(), TLKLogLevelInfo, "callkit: callDidAnswer");
  // Answering on the call screen takes the same path as accepting in the application.
  accept();
}

void TLKCallManager::callDidHold(bool held) {
  // Hold is logged but not acted on.
  TLK_LOG(logger(), TLKLogLevelInfo, "callkit: callDidHold, %d", held);
}

void TLKCallManager::callDidEnd() {
  TLK_LOG(logger(), TLKLogLevelInfo, "callkit: callDidEnd");
  // True marks a user's end on the call screen; a failed end action passes false.
  fireScreenEnd(/*fromScreen=*/true);
}

void TLKCallManager::callSetMute(bool muted) {
  setMute(muted);
}

void TLKCallManager::failedEndCallAction(const std::string&) {
  TLK_LOG(logger(), TLKLogLevelInfo, "failedEndCallAction, forced end");
  fireScreenEnd(/*fromScreen=*/false);
}

// The end keeps the reason the application asked the screen for; a user's end on the screen has none.
void TLKCallManager::fireScreenEnd(bool fromScreen) {
  // Holds a strong reference so the end runs even if every other reference is dropped before the
  // queue gets here.
  deps_.sdwan.dispatch().runOnSerialQueue([self = shared_from_this(), fromScreen] {
    std::lock_guard lock(self->callMutex_);
    // The pending request is taken and cleared so a later end cannot reuse it; with none, an empty
    // Dict is sent.
    const Dict request = self->screenEndRequest_.value_or(Dict());
    self->screenEndRequest_.reset();
    // endFromScreen_ is true only while this fire runs, then reset.
    self->endFromScreen_ = fromScreen;
    self->fireLogged(TLKCallEventEnd, request, "fire event hangup err:%@");
    self->endFromScreen_ = false;
  });
}

void TLKCallManager::didActivateAudioSession() {
  TLK_LOG(logger(), TLKLogLevelInfo, "callkit didActivateAudioSession");
  fireLogged(TLKCallEventCallkitActiveAudio, Dict(), "fire callkit didActivateAudioSession err:%@");
}

void TLKCallManager::didDeactivateAudioSession() {
  {
    std::lock_guard lock(callMutex_);
    // Cleared under the lock before the deactivate event fires.
    isCallkitAudioSessionActived_ = false;
  }
  TLK_LOG(logger(), TLKLogLevelInfo, "callkit didDectivateAudioSession");
  TLKError error;
  if (!fire(TLKCallEventCallkitDeactiveAudio, Dict(), &error))
    TLK_LOG(logger(), TLKLogLevelWarning, "fire callkit didDectivateAudioSession err:%@",
            TLKErrorText(error));
}

void TLKCallManager::setCallkitRingtone(std::string ringtone) {
  // Both setters do nothing when no call screen integration is present.
  if (deps_.callKit) deps_.callKit->setRingtone(std::move(ringtone));
}

void TLKCallManager::updateCallkitCallerName(std::string name) {
  if (deps_.callKit) deps_.callKit->updateCallerName(std::move(name));
}

// ---- notifications

bool TLKCallManager::willPresentNotification(const Dict& userInfo,
                                             const std::function<void(uint32_t)>& completion) {
  TLK_LOG(logger(), TLKLogLevelInfo, "willPresentNotification : %@", userInfo);
  // The completion, when given, is called at once, and the result is always true.
  if (completion) completion(0);
  return true;
}

bool TLKCallManager::didReceiveNotificationResponse(const std::string& action,
                                                    std::function<void()> completion) {
  TLK_LOG(logger(), TLKLogLevelInfo, "didReceiveNotificationResponse Action: %@", action);
  // Accept and reject return true without calling completion; any other action calls it and
  // returns false. These identifiers match the category actions registered in
  // updateLocalizedString.
  if (action == "acceptAction") {
    accept();
    return true;
  }
  if (action == "rejectAction") {
    reject();
    return true;
  }
  if (completion) completion();
  return false;
}

void TLKCallManager::updateLocalizedString() {
  std::lock_guard lock(callMutex_);
  // Each key is requested together with an English default.
  locNotiAccept_ = requestLocalizedStringOfKey(TLKLocalizedKey_NotificationActionAccept, "Accept");
  locNotiReject_ = requestLocalizedStringOfKey(TLKLocalizedKey_NotificationActionReject, "Reject");
  locNotiAudio_ =
      requestLocalizedStringOfKey(TLKLocalizedKey_NotificationMediaAudio, "%@ invite you to a audio call");
  locNotiVideo_ =
      requestLocalizedStringOfKey(TLKLocalizedKey_NotificationMediaVideo, "%@ invite you to a video call");
  locNotiGroupAudio_ = requestLocalizedStringOfKey(TLKLocalizedKey_NotificationGroupMediaAudio,
                                                   "%@ invite you to a group audio call");
  locNotiGroupVideo_ = requestLocalizedStringOfKey(TLKLocalizedKey_NotificationGroupMediaVideo,
                                                   "%@ invite you to a group video call");
  isLocStringInited_ = true;
  // The category id matches the categoryIdentifier set in presentIncomingCall; accept opens the
  // application and reject is marked destructive.
  NotificationCategory category{"TLKitCallCategory",
                                {{"acceptAction", locNotiAccept_, /*opensApplication=*/true, false},
                                 {"rejectAction", locNotiReject_, false, /*destructive=*/true}}};
  deps_.localNotifications.setNotificationCategories({category});
}

void TLKCallManager::endBackgroundTask() {
  // Repeated calls do nothing once the id is invalid; every caller shown here holds callMutex_.
  if (backgroundTaskId_ == ApplicationState::kInvalidTask) return;
  deps_.applicationState.endBackgroundTask(backgroundTaskId_);
  backgroundTaskId_ = ApplicationState::kInvalidTask;
}

void TLKCallManager::presentIncomingCall(const std::string& title, uint16_t source, int64_t sessionId) {
  ApplicationState& app = deps_.applicationState;
  // In the foreground only a sound is suggested: no notification and no background task.
  if (app.state() == ApplicationStateKind::Active) {
    notifyMain([](TLKCallManagerDelegate& d) { d.suggestPlaySound(6); });
    return;
  }
  NotificationRequest request;
  // The session id in decimal is the identifier, so removeAllNotificationsWithId with that string
  // clears the first notice and every repeat.
  request.identifier = format("%lld", sessionId);
  request.title = title;
  request.sound = deps_.callKit ? deps_.callKit->ringtone() : std::string();
  request.categoryIdentifier = "TLKitCallCategory";
  request.threadIdentifier = "apns";
  request.triggerSeconds = 0.1;
  // The first notice is posted only for source 2, or for source 1 below platform major version 13;
  // the repeats below do not check the source.
  if (source == 2 || (source == 1 && app.platformMajorVersion() < 13))
    deps_.localNotifications.addNotificationRequest(request);

  std::lock_guard lock(callMutex_);
  // Only one background task is kept, so an earlier one is ended first.
  if (backgroundTaskId_ != ApplicationState::kInvalidTask) {
    TLK_LOG(logger(), TLKLogLevelInfo, "background task %ld existed, end it first", backgroundTaskId_);
    endBackgroundTask();
  }
  std::weak_ptr<TLKCallManager> weak = weak_from_this();
  backgroundTaskId_ = app.beginBackgroundTask("repeat", [weak] {
    auto self = weak.lock();
    if (!self) return;
    std::lock_guard lock(self->callMutex_);
    TLK_LOG(self->logger(), TLKLogLevelInfo, "end background task %ld by expirationHandler",
            self->backgroundTaskId_);
    self->endBackgroundTask();
  });
  const ApplicationState::TaskId task = backgroundTaskId_;
  // Repeats last only while this very call still rings under this very task.
  auto stillRinging = [sessionId, task](TLKCallManager& self) {
    return self.isInState(TLKCallStateCalled) && self.currentCallInfo_.session_id == sessionId &&
           self.backgroundTaskId_ == task && self.deps_.applicationState.isBackgroundTaskRunning(task);
  };
  // Repeats fire 6, 13 and 20 seconds after this call, each re-adding the same request.
  const int repeats[] = {6, 13, 20};
  for (int i = 0; i < 3; ++i) {
    deps_.sdwan.dispatch().sharedQueue().after(repeats[i], [weak, request, stillRinging, i] {
      auto self = weak.lock();
      if (!self) return;
      std::lock_guard lock(self->callMutex_);
      if (!stillRinging(*self)) return;
      TLK_LOG(self->logger(), TLKLogLevelInfo, "ringtone repeat %d", i + 1);
      self->deps_.localNotifications.addNotificationRequest(request);
    });
  }
  // After 29 seconds the task is ended if the call still rings; if the task was already ended
  // elsewhere, the check fails and nothing happens.
  deps_.sdwan.dispatch().runOnMainQueue(
      [weak, stillRinging] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard lock(self->callMutex_);
        if (!stillRinging(*self)) return;
        TLK_LOG(self->logger(), TLKLogLevelInfo, "end background task:%ld", self->backgroundTaskId_);
        self->endBackgroundTask();
      },
      29);
}

void TLKCallManager::removeAllNotificationsWithId(const std::string& identifier) {
  TLK_LOG(logger(), TLKLogLevelInfo, "取消可能还在的重复通知, requestId = %@", identifier);
  // Both delivered and pending requests are removed, so queued repeats do not show.
  deps_.localNotifications.removeDeliveredNotifications({identifier});
  deps_.localNotifications.removePendingNotificationRequests({identifier});
  std::lock_guard lock(callMutex_);
  // Ending the task also makes stillRinging false, so the remaining repeat timers stop.
  if (backgroundTaskId_ != ApplicationState::kInvalidTask) {
    TLK_LOG(logger(), TLKLogLevelInfo, "end background task %ld after remove notification",
            backgroundTaskId_);
    endBackgroundTask();
  }
}

}  // namespace tlk
