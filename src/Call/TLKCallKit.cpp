/*
 * Bridges the call manager and the system call screen. Requests go out through the screen's report
 * methods or through requestTransaction. The screen's callbacks, delivered on the main queue, are
 * forwarded to a weakly held TLKCallKitDelegate. The current call's uuid and caller name sit
 * behind one mutex: a uuid is stored only after the screen accepts a report or start, and it is
 * cleared when the call ends from either side. Completions hold only a weak pointer, so a
 * destroyed bridge ignores late replies.
 */
#include "Call/TLKCallKit.h"

#include "Runtime/Queue.h"
#include "Transport/TLKLog.h"

namespace tlk {

namespace {
std::string describe(const CallScreenError& error) {
  // A null error prints as "(null)", so completion logs have the same shape on success and on
  // failure.
  return error ? *error : "(null)";
}
}  // namespace

std::shared_ptr<TLKCallKit> TLKCallKit::create(std::shared_ptr<CallScreen> screen, Queue& mainQueue,
                                               TLKLogger& logger, std::string applicationName) {
  // The constructor is private, so create is the only way to build a bridge. The shared_ptr it
  // returns is what weak_from_this in every completion relies on.
  std::shared_ptr<TLKCallKit> kit(new TLKCallKit(std::move(screen), logger, std::move(applicationName)));
  // The configuration is sent before the bridge registers as the screen's delegate, so the screen
  // already has the name and handle types when it starts calling back.
  kit->applyConfiguration();
  kit->screen_->setDelegate(kit, mainQueue);
  return kit;
}

TLKCallKit::TLKCallKit(std::shared_ptr<CallScreen> screen, TLKLogger& logger, std::string applicationName)
    : screen_(std::move(screen)), logger_(logger), applicationName_(std::move(applicationName)) {}

void TLKCallKit::applyConfiguration() {
  CallScreenConfiguration c;
  c.localizedName = applicationName_;
  c.supportsVideo = true;
  // One group with one call limits the screen to a single call at a time.
  c.maximumCallGroups = 1;
  c.maximumCallsPerCallGroup = 1;
  c.supportedHandleTypes = {CallHandleType::Generic, CallHandleType::PhoneNumber};
  {
    // Only the icon and ringtone can change after creation, so only they are read under the lock.
    // The screen is called after the lock is released.
    std::lock_guard lock(mutex_);
    c.iconTemplateImageData = iconTemplateImageData_;
    c.ringtoneSound = ringtone_;
  }
  screen_->setConfiguration(c);
}

void TLKCallKit::setDelegate(std::weak_ptr<TLKCallKitDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

std::shared_ptr<TLKCallKitDelegate> TLKCallKit::delegate() const {
  std::lock_guard lock(mutex_);
  // Returns null once the delegate is gone; every forwarding call checks for that before using it.
  return delegate_.lock();
}

void TLKCallKit::setIconTemplateImageData(std::vector<uint8_t> data) {
  {
    std::lock_guard lock(mutex_);
    iconTemplateImageData_ = std::move(data);
  }
  // The lock is released before applyConfiguration, which takes the same non-recursive mutex
  // again.
  applyConfiguration();
}

void TLKCallKit::setRingtone(std::string ringtone) {
  {
    std::lock_guard lock(mutex_);
    ringtone_ = std::move(ringtone);
  }
  applyConfiguration();
}

std::string TLKCallKit::ringtone() const {
  std::lock_guard lock(mutex_);
  return ringtone_;
}

std::optional<std::string> TLKCallKit::currentUUID() const {
  std::lock_guard lock(mutex_);
  return callId_;
}

std::optional<std::string> TLKCallKit::callerName() const {
  std::lock_guard lock(mutex_);
  return callerName_;
}

void TLKCallKit::reportIncomingCallForUUID(const std::string& uuid, const std::string& phoneNumber,
                                           bool hasVideo) {
  CallUpdate update;
  update.remoteHandle = phoneNumber;
  update.hasVideo = hasVideo;
  std::weak_ptr<TLKCallKit> weak = weak_from_this();
  // The uuid becomes the current call only after the screen accepts the report. On error the
  // stored uuid and name stay as they were, and the delegate hears the failure.
  screen_->reportNewIncomingCall(uuid, update, [weak, uuid](const CallScreenError& error) {
    auto self = weak.lock();
    if (!self) return;
    TLK_LOG(self->logger_, TLKLogLevelInfo, "reportNewIncomingCall completion:%@ uuid:%@", describe(error),
            uuid);
    if (error) {
      if (auto d = self->delegate()) d->failedReportIncomingCall(*error);
      return;
    }
    std::optional<std::string> name;
    {
      std::lock_guard lock(self->mutex_);
      self->callId_ = uuid;
      // The uuid is stored and the name read in one locked step, so a name set through
      // updateCallerName before this completion ran is still pushed to the screen.
      name = self->callerName_;
    }
    if (name) {
      CallUpdate named;
      named.localizedCallerName = name;
      self->screen_->reportCallUpdated(uuid, named);
    }
  });
}

void TLKCallKit::startCallWithUUID(const std::string& uuid, const std::string& phoneNumber, bool hasVideo) {
  CallAction start{CallActionKind::Start, uuid, phoneNumber, hasVideo};
  std::weak_ptr<TLKCallKit> weak = weak_from_this();
  // Goes through requestTransaction, so any error is already logged before this completion sees
  // it.
  requestTransaction({start}, [weak, uuid, hasVideo](const CallScreenError& error) {
    auto self = weak.lock();
    if (!self) return;
    TLK_LOG(self->logger_, TLKLogLevelInfo, "startCallAction transaction completion:%@ uuid=%@",
            describe(error), uuid);
    if (error) {
      if (auto d = self->delegate()) d->failedStartCallAction(*error);
      return;
    }
    std::optional<std::string> name;
    {
      std::lock_guard lock(self->mutex_);
      self->callId_ = uuid;
      name = self->callerName_;
    }
    // Reports connecting straight after a successful start; this reads the callId_ stored just
    // above.
    self->reportOutgoingCallConnecting();
    if (name) {
      CallUpdate named;
      named.localizedCallerName = name;
      // The update carries the start's video flag together with the name.
      named.hasVideo = hasVideo;
      self->screen_->reportCallUpdated(uuid, named);
    }
  });
}

void TLKCallKit::reportOutgoingCallConnecting() {
  const auto id = currentUUID();
  // Without a current uuid there is no call on the screen to report, so nothing is sent.
  if (!id) {
    TLK_LOG(logger_, TLKLogLevelWarning, "no callid when reportOutgoingCallConnecting");
    return;
  }
  TLK_LOG(logger_, TLKLogLevelInfo, "reportOutgoingCall-connecting, uuid=%@", *id);
  screen_->reportOutgoingCallStartedConnecting(*id);
}

void TLKCallKit::reportOutgoingCallConnected() {
  const auto id = currentUUID();
  if (!id) {
    TLK_LOG(logger_, TLKLogLevelWarning, "no callid when reportOutgoingCallConnected");
    return;
  }
  TLK_LOG(logger_, TLKLogLevelInfo, "reportOutgoingCall-connected, uuid=%@", *id);
  screen_->reportOutgoingCallConnected(*id);
}

void TLKCallKit::reportEndCallForReason(long reason) {
  const auto id = currentUUID();
  TLK_LOG(logger_, TLKLogLevelInfo, "reportEndCallForReason:%ld uuid:%@", reason, id);
  if (id) {
    // The reason is narrowed from long to int for the screen.
    screen_->reportCallEnded(*id, static_cast<int>(reason));
  } else {
    TLK_LOG(logger_, TLKLogLevelWarning, "no callid when reportEndCallForReason");
  }
  // The uuid and name are cleared even when no uuid was set, so the next call starts with neither.
  std::lock_guard lock(mutex_);
  callId_.reset();
  callerName_.reset();
}

void TLKCallKit::endCall() {
  const auto id = currentUUID();
  if (!id) {
    TLK_LOG(logger_, TLKLogLevelInfo, "endCall but callId == nil");
    return;
  }
  std::weak_ptr<TLKCallKit> weak = weak_from_this();
  // This only requests the end. callId_ is cleared later, when the screen performs the End action
  // and performAction handles it.
  requestTransaction({{CallActionKind::End, *id}}, [weak, id](const CallScreenError& error) {
    auto self = weak.lock();
    if (!self) return;
    TLK_LOG(self->logger_, TLKLogLevelInfo, "endCallAction transaction completion:%@ uuid=%@",
            describe(error), *id);
    if (error) {
      if (auto d = self->delegate()) d->failedEndCallAction(*error);
    }
  });
}

void TLKCallKit::holdCall(bool held) {
  const auto id = currentUUID();
  // With no current call, hold requests are dropped without a log line.
  if (!id) return;
  std::weak_ptr<TLKCallKit> weak = weak_from_this();
  requestTransaction({{.kind = CallActionKind::SetHeld, .callUUID = *id, .flag = held}},
                     [weak, id](const CallScreenError& error) {
                       auto self = weak.lock();
                       if (!self) return;
                       TLK_LOG(self->logger_, TLKLogLevelInfo,
                               "holdCallAction transaction completion:%@ uuid=%@", describe(error), *id);
                       if (error) {
                         if (auto d = self->delegate()) d->failedHoldCallAction(*error);
                       }
                     });
}

void TLKCallKit::requestTransaction(const std::vector<CallAction>& actions, CallScreenCompletion completion) {
  std::weak_ptr<TLKCallKit> weak = weak_from_this();
  // Each transaction error is logged here once, whoever asked. The caller's completion still runs
  // even after the bridge is destroyed.
  screen_->requestTransaction(actions, [weak, completion](const CallScreenError& error) {
    if (auto self = weak.lock(); self && error) TLK_LOG(self->logger_, TLKLogLevelWarning, "%@", *error);
    if (completion) completion(error);
  });
}

void TLKCallKit::updateCallerName(std::optional<std::string> name) {
  std::optional<std::string> id;
  {
    std::lock_guard lock(mutex_);
    // The name is kept even when no call exists, so a later report or start picks it up. A null
    // name is stored as null and sends no update.
    callerName_ = name;
    id = callId_;
  }
  if (id && name) {
    CallUpdate named;
    named.localizedCallerName = name;
    screen_->reportCallUpdated(*id, named);
  }
}

void TLKCallKit::providerDidReset() {
  // Only logged; a reset leaves callId_ and callerName_ as they are.
  TLK_LOG(logger_, TLKLogLevelInfo, "providerDidReset");
}

void TLKCallKit::performAction(const CallAction& action) {
  auto d = delegate();
  // Each action is passed to the delegate when one exists; with no delegate the action is only
  // logged.
  switch (action.kind) {
    case CallActionKind::Start:
      TLK_LOG(logger_, TLKLogLevelInfo, "provider: performStartCallAction, uuid=%@", action.callUUID);
      if (d) d->callDidStart();
      return;
    case CallActionKind::Answer:
      TLK_LOG(logger_, TLKLogLevelInfo, "provider: performAnswerCallAction, uuid=%@", action.callUUID);
      if (d) d->callDidAnswer();
      return;
    case CallActionKind::End:
      TLK_LOG(logger_, TLKLogLevelInfo, "provider: performEndCallAction, uuid=%@", action.callUUID);
      if (d) d->callDidEnd();
      {
        // An ended call clears the uuid and name after the delegate has heard callDidEnd. This
        // holds whether endCall asked for the end or the user ended the call on the screen.
        std::lock_guard lock(mutex_);
        callId_.reset();
        callerName_.reset();
      }
      return;
    case CallActionKind::SetHeld:
      TLK_LOG(logger_, TLKLogLevelInfo, "provider: performSetHeldCallAction, uuid=%@", action.callUUID);
      // For SetHeld the flag means held; for SetMuted, below, it means muted.
      if (d) d->callDidHold(action.flag);
      return;
    case CallActionKind::SetMuted:
      TLK_LOG(logger_, TLKLogLevelInfo, "provider: performSetMutedCallAction");
      if (d) d->callSetMute(action.flag);
      return;
    case CallActionKind::SetGroup:
      TLK_LOG(logger_, TLKLogLevelInfo, "provider: performSetGroupCallAction");
      return;
    case CallActionKind::PlayDTMF:
      TLK_LOG(logger_, TLKLogLevelInfo, "provider: performPlayDTMFCallAction");
      return;
  }
}

void TLKCallKit::timedOutPerformingAction(const CallAction&) {
  TLK_LOG(logger_, TLKLogLevelInfo, "provider: timedOutPerformingAction");
}

void TLKCallKit::didActivateAudioSession() {
  TLK_LOG(logger_, TLKLogLevelInfo, "provider: didActivateAudioSession");
  if (auto d = delegate()) d->didActivateAudioSession();
}

void TLKCallKit::didDeactivateAudioSession() {
  TLK_LOG(logger_, TLKLogLevelInfo, "provider: didDeactivateAudioSession");
  if (auto d = delegate()) d->didDeactivateAudioSession();
}

}  // namespace tlk
