/*
 * Stands in for the system call screen by appending reports and requested actions to lists under
 * one mutex. Failures queued by `failNext` are consumed in order by incoming-call reports and by
 * transactions. Delegate callbacks are posted asynchronously to the queue given in `setDelegate`.
 */
#include "Platform/System/HeadlessCallScreen.h"

#include "Runtime/Queue.h"

namespace tlk {

void HeadlessCallScreen::setConfiguration(const CallScreenConfiguration& configuration) {
  std::lock_guard lock(mutex_);
  configuration_ = configuration;
}

void HeadlessCallScreen::setDelegate(std::weak_ptr<CallScreenDelegate> delegate, Queue& callbackQueue) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
  queue_ = &callbackQueue;
}

void HeadlessCallScreen::callBack(std::function<void(CallScreenDelegate&)> fn) {
  std::lock_guard lock(mutex_);
  if (!queue_) return;
  // The delegate is captured as it is now and locked only when the block runs, so a delegate
  // released in the meantime is skipped; without a queue, nothing is sent.
  queue_->async([weak = delegate_, fn = std::move(fn)] {
    if (auto d = weak.lock()) fn(*d);
  });
}

CallScreenError HeadlessCallScreen::takeFailure() {
  std::lock_guard lock(mutex_);
  // Failures are taken oldest first, and each one affects a single call.
  if (failures_.empty()) return std::nullopt;
  std::string e = std::move(failures_.front());
  failures_.pop_front();
  return e;
}

void HeadlessCallScreen::failNext(std::string error) {
  std::lock_guard lock(mutex_);
  failures_.push_back(std::move(error));
}

void HeadlessCallScreen::reportNewIncomingCall(const std::string& uuid, const CallUpdate& update,
                                               CallScreenCompletion completion) {
  auto error = takeFailure();
  // A consumed failure keeps the report out of `reports_` and is passed to the completion instead.
  if (!error) {
    std::lock_guard lock(mutex_);
    reports_.push_back({"incoming", uuid, update});
  }
  std::lock_guard lock(mutex_);
  // The completion runs on the callback queue, never inline; it is dropped when no queue has been
  // set.
  if (queue_ && completion) queue_->async([completion, error] { completion(error); });
}

void HeadlessCallScreen::reportCallUpdated(const std::string& uuid, const CallUpdate& update) {
  std::lock_guard lock(mutex_);
  reports_.push_back({"updated", uuid, update});
}

void HeadlessCallScreen::reportOutgoingCallStartedConnecting(const std::string& uuid) {
  std::lock_guard lock(mutex_);
  // Connecting, connected and ended reports carry an empty update; only ended sets a reason.
  reports_.push_back({"connecting", uuid, {}});
}

void HeadlessCallScreen::reportOutgoingCallConnected(const std::string& uuid) {
  std::lock_guard lock(mutex_);
  reports_.push_back({"connected", uuid, {}});
}

void HeadlessCallScreen::reportCallEnded(const std::string& uuid, int reason) {
  std::lock_guard lock(mutex_);
  reports_.push_back({"ended", uuid, {}, reason});
}

void HeadlessCallScreen::requestTransaction(const std::vector<CallAction>& actions,
                                            CallScreenCompletion completion) {
  auto error = takeFailure();
  {
    std::lock_guard lock(mutex_);
    // Actions are recorded even when the transaction fails.
    requested_.insert(requested_.end(), actions.begin(), actions.end());
    // The completion is queued before any of the performAction callbacks below.
    if (queue_ && completion) queue_->async([completion, error] { completion(error); });
  }
  // A failed transaction performs none of its actions.
  if (error) return;
  // The system performs what it accepted.
  for (const CallAction& action : actions) {
    // Each action gets its own callback, in the given order.
    callBack([action](CallScreenDelegate& d) { d.performAction(action); });
  }
}

void HeadlessCallScreen::userAnswers(const std::string& uuid) {
  // The other action fields keep their defaults: an empty handle, no video and flag false.
  callBack([uuid](CallScreenDelegate& d) { d.performAction({CallActionKind::Answer, uuid}); });
}
void HeadlessCallScreen::userEnds(const std::string& uuid) {
  callBack([uuid](CallScreenDelegate& d) { d.performAction({CallActionKind::End, uuid}); });
}
void HeadlessCallScreen::userHolds(const std::string& uuid, bool held) {
  callBack([uuid, held](CallScreenDelegate& d) {
    d.performAction({.kind = CallActionKind::SetHeld, .callUUID = uuid, .flag = held});
  });
}
void HeadlessCallScreen::userMutes(const std::string& uuid, bool muted) {
  callBack([uuid, muted](CallScreenDelegate& d) {
    d.performAction({.kind = CallActionKind::SetMuted, .callUUID = uuid, .flag = muted});
  });
}
void HeadlessCallScreen::activateAudio() {
  callBack([](CallScreenDelegate& d) { d.didActivateAudioSession(); });
}
void HeadlessCallScreen::deactivateAudio() {
  callBack([](CallScreenDelegate& d) { d.didDeactivateAudioSession(); });
}
void HeadlessCallScreen::reset() {
  callBack([](CallScreenDelegate& d) { d.providerDidReset(); });
}

// The accessors return copies taken under the lock.
CallScreenConfiguration HeadlessCallScreen::configuration() const {
  std::lock_guard lock(mutex_);
  return configuration_;
}
std::vector<HeadlessCallScreen::Report> HeadlessCallScreen::reports() const {
  std::lock_guard lock(mutex_);
  return reports_;
}
std::vector<CallAction> HeadlessCallScreen::requestedActions() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

}  // namespace tlk
