// The call state machine: states, events and what their callbacks do.
#include <algorithm>

#include "Call/StateMachine/TLKStateMachine.h"
#include "Call/TLKCallConstants.h"
#include "Call/TLKCallManager.h"
#include "Call/TLKCallManagerDelegate.h"
#include "Call/TLKCallResultInfo.h"
#include "Call/TLKCallSignalPayloads.h"
#include "Call/TLKMediaBinding.h"
#include "CallQualityReport/Models/TLKCondition.h"
#include "CallQualityReport/TLKCallQualityMgr.h"
#include "CallQualityReport/TLKCallQualityReport.h"
#include "CallQualityReport/TLKQualitySections.h"
#include "Runtime/Dict.h"
#include "Runtime/NotificationCenter.h"
#include "Runtime/Uuid.h"
#include "Transport/TLKSdwan.h"

namespace tlk {

namespace {
// Keeps only the integer elements of an array; null or non-array input gives an empty list, and
// other elements are skipped. For example, [1, "a", 3] gives {1, 3}.
std::vector<int64_t> int64List(const Dict* list) {
  std::vector<int64_t> out;
  if (!list || !list->is_array()) return out;
  for (const auto& v : *list) {
    if (v.is_number_integer()) out.push_back(v.get<int64_t>());
  }
  return out;
}
// Keeps only the string elements of an array. Null or non-array input gives an empty list, and the
// other elements are dropped without a gap, so list sizes can shrink.
std::vector<std::string> stringList(const Dict* list) {
  std::vector<std::string> out;
  if (!list || !list->is_array()) return out;
  for (const auto& v : *list) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}
// Joins with ", ". For example, {"A", "B", "C"} gives "A, B, C", and an empty list gives "".
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}
}  // namespace

// Holds callMutex_ while the machine fires, so every state and event callback below runs under it
// and may touch currentCallInfo_ directly. The result is the machine's; on refusal `error` is
// filled when given.
bool TLKCallManager::fire(const std::string& event, Dict userInfo, TLKError* error) {
  std::lock_guard lock(callMutex_);
  return machine_->fireEvent(event, std::move(userInfo), error);
}

// `refusal` is a log format string that receives the error text, so it must carry exactly one
// placeholder.
void TLKCallManager::fireLogged(const std::string& event, Dict userInfo, const char* refusal) {
  TLKError error;
  if (!fire(event, std::move(userInfo), &error))
    TLK_LOG(logger(), TLKLogLevelWarning, refusal, TLKErrorText(error));
}

// Builds the four call states and the events between them, then attaches the manager's callbacks.
// The source lists decide which events the machine accepts in each state.
void TLKCallManager::setupStateMachine() {
  machine_ = std::make_shared<TLKStateMachine>(logger());
  auto idle = TLKState::stateWithName(TLKCallStateIdle, Dict(), logger());
  auto calling = TLKState::stateWithName(TLKCallStateCalling, Dict(), logger());
  auto called = TLKState::stateWithName(TLKCallStateCalled, Dict(), logger());
  auto incall = TLKState::stateWithName(TLKCallStateIncall, Dict(), logger());
  machine_->addStates({idle, calling, called, incall});

  // Captures by reference: only valid while setupStateMachine runs, which is all it is used for.
  auto event = [&](const char* name, std::optional<TLKStateList> from, std::shared_ptr<TLKState> to) {
    auto e = TLKEvent::eventWithName(name, std::move(from), std::move(to), logger());
    machine_->addEvent(e);
    return e;
  };
  auto invite = event(TLKCallEventInvite, TLKStateList{idle}, calling);
  auto accept = event(TLKCallEventAccept, TLKStateList{called}, incall);
  auto reject = event(TLKCallEventReject, TLKStateList{called}, idle);
  auto cancel = event(TLKCallEventCancel, TLKStateList{calling}, idle);
  // Both ending events accept any of the three non-idle states and always lead back to Idle.
  auto end = event(TLKCallEventEnd, TLKStateList{incall, calling, called}, idle);
  auto inviteMember = event(TLKCallEventInviteMember, TLKStateList{incall}, nullptr);
  auto kickMember = event(TLKCallEventKickMember, TLKStateList{incall}, nullptr);
  auto recvInvite = event(TLKCallEventRecvInvite, TLKStateList{idle}, called);
  auto recvSidCreated = event(TLKCallEventRecvSidCreated, TLKStateList{calling}, nullptr);
  auto recvRing = event(TLKCallEventRecvRing, TLKStateList{calling}, nullptr);
  // Registered without callbacks, so firing it in Calling only goes through the machine's checks.
  event(TLKCallEventRecvServerRing, TLKStateList{calling}, nullptr);
  auto recvAccept = event(TLKCallEventRecvAccept, TLKStateList{calling}, incall);
  auto recvReject = event(TLKCallEventRecvReject, TLKStateList{calling}, idle);
  auto recvCancel = event(TLKCallEventRecvCancel, TLKStateList{called, incall}, idle);
  auto recvBusy = event(TLKCallEventRecvBusy, TLKStateList{calling}, idle);
  auto recvEnd = event(TLKCallEventRecvEnd, TLKStateList{incall, calling, called}, idle);
  // Accepted in every state, Idle included; onIdleWillExit discards member state that arrived
  // while idle.
  auto recvMemberState =
      event(TLKCallEventRecvMemberState, TLKStateList{idle, incall, called, calling}, nullptr);
  auto timeoutCalling = event(TLKCallEventTimeoutCalling, TLKStateList{calling}, idle);
  auto timeoutCalled = event(TLKCallEventTimeoutCalled, TLKStateList{called}, idle);
  auto activeAudio = event(TLKCallEventCallkitActiveAudio, TLKStateList{calling, called, incall}, nullptr);
  // Deactivation is accepted in Idle but not in Called, unlike activation.
  auto deactiveAudio = event(TLKCallEventCallkitDeactiveAudio, TLKStateList{idle, calling, incall}, nullptr);

  // Callbacks hold the manager weakly: the machine is the manager's.
  std::weak_ptr<TLKCallManager> weak = weak_from_this();
  // Adapts a no-argument member function to a state block. It drops the state and the transition,
  // and does nothing once the manager is gone.
  auto onState = [weak](void (TLKCallManager::*fn)()) {
    return [weak, fn](const std::shared_ptr<TLKState>&, const std::shared_ptr<TLKTransition>&) {
      if (auto self = weak.lock()) (self.get()->*fn)();
    };
  };
  // True only when the transition leads to InCall. Set-up states use it to keep the video preview
  // running into the call.
  auto toInCall = [](const std::shared_ptr<TLKTransition>& t) {
    return t && t->destinationState() && t->destinationState()->name() == TLKCallStateIncall;
  };
  // Hands the transition's user info to the event handler, or an empty Dict when there is no
  // transition.
  auto onEvent = [weak](std::function<void(TLKCallManager&, const Dict&)> fn) {
    return [weak, fn](const std::shared_ptr<TLKEvent>&, const std::shared_ptr<TLKTransition>& t) {
      if (auto self = weak.lock()) fn(*self, t ? t->userInfo() : Dict());
    };
  };

  idle->setWillExitStateBlock(onState(&TLKCallManager::onIdleWillExit));
  // The transition is null only on an entry made without an event. byTransition then stays false,
  // so the log upload is not triggered.
  idle->setDidEnterStateBlock(
      [weak](const std::shared_ptr<TLKState>&, const std::shared_ptr<TLKTransition>& t) {
        if (auto self = weak.lock()) self->onIdleDidEnter(t != nullptr);
      });
  // The outgoing and incoming set-up states share one entry step that opens the quality report's
  // session.
  calling->setWillEnterStateBlock(onState(&TLKCallManager::onSetupWillEnter));
  called->setWillEnterStateBlock(onState(&TLKCallManager::onSetupWillEnter));
  calling->setDidEnterStateBlock(onState(&TLKCallManager::onCallingDidEnter));
  calling->setWillExitStateBlock(
      [weak, toInCall](const std::shared_ptr<TLKState>&, const std::shared_ptr<TLKTransition>& t) {
        if (auto self = weak.lock()) self->onCallingWillExit(toInCall(t));
      });
  called->setDidEnterStateBlock(onState(&TLKCallManager::onCalledDidEnter));
  called->setWillExitStateBlock(
      [weak, toInCall](const std::shared_ptr<TLKState>&, const std::shared_ptr<TLKTransition>& t) {
        if (auto self = weak.lock()) self->onCalledWillExit(toInCall(t));
      });
  incall->setWillEnterStateBlock(onState(&TLKCallManager::onInCallWillEnter));
  incall->setWillExitStateBlock(onState(&TLKCallManager::onInCallWillExit));

  invite->setWillFireEventBlock(
      onEvent([](TLKCallManager& m, const Dict& info) { m.onInviteWillFire(info); }));
  invite->setDidFireEventBlock(onEvent([](TLKCallManager& m, const Dict&) { m.onInviteDidFire(); }));
  recvSidCreated->setWillFireEventBlock(
      onEvent([](TLKCallManager& m, const Dict& info) { m.onRecvSidCreated(info); }));
  // Lowers the call's network level to the peer's, only when the peer's is positive and smaller.
  // For example, ours 3 and theirs 1 gives 1; theirs 0 or 4 leaves 3.
  recvRing->setWillFireEventBlock(onEvent([](TLKCallManager& m, const Dict& info) {
    const Dict* option = dict::getObject(info, "option");
    const auto net = option ? dict::getInt<int32_t>(*option, "net") : std::nullopt;
    if (net && *net > 0 && *net < m.currentCallInfo_.net) m.currentCallInfo_.net = *net;
  }));
  // Runs before the move to InCall, so resetCallPreset and the relay list are in place when
  // onInCallWillEnter starts the media. Relays are replaced only when the accept carries them;
  // pubkeys then follow even if absent. subType falls back to 0.
  recvAccept->setWillFireEventBlock(onEvent([](TLKCallManager& m, const Dict& info) {
    TLKCallInfo& call = m.currentCallInfo_;
    m.applyRelayKeys(info);
    if (const Dict* relays = dict::getArray(info, "relays")) {
      call.relays = stringList(relays);
      call.pubkeys = stringList(dict::getArray(info, "pubkeys"));
    }
    if (auto t = dict::getInt64(info, "lastRelayChangeTime")) call.lastRelayChangeTime = *t;
    if (auto media = dict::getInt64(info, "media")) call.mediaType = *media;
    call.subType = dict::getInt64(info, "subType").value_or(0);
    m.resetCallPreset(call.subType);
    const int64_t sid = call.session_id, peer = call.peer;
    m.notifyMain([sid, peer](TLKCallManagerDelegate& d) { d.onReceiveAccepted(sid, peer); });
    m.notifyMain([](TLKCallManagerDelegate& d) { d.suggestPlaySound(0); });
  }));
  // Runs after the transition, so delegates hear of the established call once the machine is in
  // InCall. The call screen learns of it on the main queue.
  recvAccept->setDidFireEventBlock(onEvent([](TLKCallManager& m, const Dict&) {
    const int64_t sid = m.currentCallInfo_.session_id;
    m.notifyMain([sid](TLKCallManagerDelegate& d) { d.onCallEstablished(sid); });
    if (m.isCallkitActive() && m.deps_.callKit) {
      auto kit = m.deps_.callKit;
      m.deps_.sdwan.dispatch().runAsyncOnMainQueue([kit] { kit->reportOutgoingCallConnected(); });
    }
  }));
  recvInvite->setWillFireEventBlock(
      onEvent([](TLKCallManager& m, const Dict& info) { m.onRecvInviteWillFire(info); }));
  // Answers every accepted incoming invite at once with a ring signal carrying our current
  // reachability.
  recvInvite->setDidFireEventBlock(onEvent([](TLKCallManager& m, const Dict&) {
    m.sendCallSignal(ringSignal(m.currentCallInfo_, m.deps_.sdwan.networkState().reachabilityStatus()));
  }));
  // Sends our accept to the peer. onAccept reports opsrc, which in a server-relayed call is the
  // original inviter rather than the server.
  accept->setWillFireEventBlock(onEvent([](TLKCallManager& m, const Dict&) {
    const TLKCallInfo& call = m.currentCallInfo_;
    m.sendCallSignal(TLKCallSignal(TLKCallSignalAccept, call.me, call.peer, call.session_id));
    const int64_t sid = call.session_id, opsrc = call.opsrc;
    m.notifyMain([sid, opsrc](TLKCallManagerDelegate& d) { d.onAccept(sid, opsrc); });
    m.notifyMain([sid](TLKCallManagerDelegate& d) { d.onCallEstablished(sid); });
    m.notifyMain([](TLKCallManagerDelegate& d) { d.suggestPlaySound(0); });
  }));
  // Returns false when the call screen is inactive or absent, so callers then suggest their sound
  // themselves. When true, a nonzero pendingSound is stored after the end is reported and played
  // when the audio session deactivates. For example, busy with the screen stores 1; without it, it
  // suggests 1 at once.
  auto reportEnd = [](TLKCallManager& m, long reason, int32_t pendingSound) {
    if (!m.isCallkitActive() || !m.deps_.callKit) return false;
    auto kit = m.deps_.callKit;
    std::weak_ptr<TLKCallManager> weakM = m.weak_from_this();
    m.deps_.sdwan.dispatch().runAsyncOnMainQueue([kit, reason, pendingSound, weakM] {
      kit->reportEndCallForReason(reason);
      if (auto self = weakM.lock(); self && pendingSound) {
        std::lock_guard lock(self->callMutex_);
        self->pendingSound_ = pendingSound;
      }
    });
    return true;
  };
  // Declining in Called tells the peer, the delegates and the call screen.
  reject->setWillFireEventBlock(onEvent([reportEnd](TLKCallManager& m, const Dict&) {
    const TLKCallInfo& call = m.currentCallInfo_;
    m.sendCallSignal(TLKCallSignal(TLKCallSignalReject, call.me, call.peer, call.session_id));
    const int64_t sid = call.session_id, peer = call.peer;
    m.notifyMain([sid, peer](TLKCallManagerDelegate& d) { d.onReject(sid, peer); });
    m.notifyMain([](TLKCallManagerDelegate& d) { d.suggestPlaySound(0); });
    reportEnd(m, 3, 0);
  }));
  // With session id 0 the server has not yet assigned a session, so no invite has reached the peer
  // and no cancel is sent. The delegates and the screen are still told.
  cancel->setWillFireEventBlock(onEvent([reportEnd](TLKCallManager& m, const Dict&) {
    const TLKCallInfo& call = m.currentCallInfo_;
    if (call.session_id != 0)
      m.sendCallSignal(TLKCallSignal(TLKCallSignalCancel, call.me, call.peer, call.session_id));
    const int64_t sid = call.session_id, peer = call.peer;
    m.notifyMain([sid, peer](TLKCallManagerDelegate& d) { d.onCancel(sid, peer); });
    m.notifyMain([](TLKCallManagerDelegate& d) { d.suggestPlaySound(0); });
    reportEnd(m, 3, 0);
  }));
  // endFromScreen_ is cleared after every end, so the next end counts as not from the screen
  // unless fireScreenEnd sets it again.
  end->setWillFireEventBlock(onEvent([reportEnd](TLKCallManager& m, const Dict& info) {
    m.onEndWillFire(info);
    // An end the screen did not report itself still has to take the call off the screen.
    if (!m.endFromScreen_ && m.deps_.callKit && m.deps_.callKit->currentUUID()) reportEnd(m, 2, 0);
    m.endFromScreen_ = false;
  }));
  // The reason code comes from info.info.reason.code and is 0 when any level is missing.
  recvReject->setWillFireEventBlock(onEvent([reportEnd](TLKCallManager& m, const Dict& info) {
    const TLKCallInfo& call = m.currentCallInfo_;
    const Dict* reason = dict::getObject(info, "info") ? dict::getObject(info["info"], "reason") : nullptr;
    const int64_t code = reason ? dict::getInt64(*reason, "code").value_or(0) : 0;
    const int64_t sid = call.session_id, peer = call.peer;
    m.notifyMain([sid, peer, code](TLKCallManagerDelegate& d) { d.onReceiveRejected(sid, peer, code); });
    if (!reportEnd(m, 5, 4)) m.notifyMain([](TLKCallManagerDelegate& d) { d.suggestPlaySound(4); });
  }));
  // Clears local notifications whose id is the session id in decimal, matching
  // presentIncomingCall's identifier.
  recvCancel->setWillFireEventBlock(onEvent([](TLKCallManager& m, const Dict&) {
    const int64_t sid = m.currentCallInfo_.session_id, peer = m.currentCallInfo_.peer;
    m.notifyMain([sid, peer](TLKCallManagerDelegate& d) { d.onReceiveCancel(sid, peer); });
    m.removeAllNotificationsWithId(format("%lld", sid));
  }));
  // Reports the end only after the machine is back in Idle.
  recvCancel->setDidFireEventBlock(
      onEvent([reportEnd](TLKCallManager& m, const Dict&) { reportEnd(m, 2, 0); }));
  recvBusy->setWillFireEventBlock(onEvent([](TLKCallManager& m, const Dict&) {
    const int64_t sid = m.currentCallInfo_.session_id, peer = m.currentCallInfo_.peer;
    m.notifyMain([sid, peer](TLKCallManagerDelegate& d) { d.onReceiveBusy(sid, peer); });
  }));
  recvBusy->setDidFireEventBlock(onEvent([reportEnd](TLKCallManager& m, const Dict&) {
    if (!reportEnd(m, 5, 1)) m.notifyMain([](TLKCallManagerDelegate& d) { d.suggestPlaySound(1); });
  }));
  // The result's code and uid come from info.reason, each 0 when absent. Both onCallEnd overloads
  // get the same values, and in that order.
  recvEnd->setWillFireEventBlock(onEvent([](TLKCallManager& m, const Dict& info) {
    const Dict* signalInfo = dict::getObject(info, "info");
    const Dict* reason = signalInfo ? dict::getObject(*signalInfo, "reason") : nullptr;
    TLKCallResultInfo result{m.currentCallInfo_.session_id,
                             reason ? dict::getInt64(*reason, "code").value_or(0) : 0,
                             reason ? dict::getInt64(*reason, "uid").value_or(0) : 0};
    m.notifyMain([result](TLKCallManagerDelegate& d) { d.onCallEnd(result.session_id, result.code); });
    m.notifyMain([result](TLKCallManagerDelegate& d) { d.onCallEnd(result); });
    m.notifyMain([](TLKCallManagerDelegate& d) { d.suggestPlaySound(0); });
  }));
  recvEnd->setDidFireEventBlock(onEvent([reportEnd](TLKCallManager& m, const Dict&) { reportEnd(m, 2, 0); }));
  // Our calling gave up: the peer gets a cancel. The sound waits for the audio session's
  // deactivation when the call screen takes the end.
  timeoutCalling->setWillFireEventBlock(onEvent([reportEnd](TLKCallManager& m, const Dict&) {
    const TLKCallInfo& call = m.currentCallInfo_;
    m.sendCallSignal(TLKCallSignal(TLKCallSignalCancel, call.me, call.peer, call.session_id));
    const int64_t sid = call.session_id, peer = call.peer;
    m.notifyMain([sid, peer](TLKCallManagerDelegate& d) { d.onCallingTimeout(sid, peer); });
    if (!reportEnd(m, 3, 2)) m.notifyMain([](TLKCallManagerDelegate& d) { d.suggestPlaySound(2); });
  }));
  // An unanswered incoming call is rejected toward the peer, as if the user had declined.
  timeoutCalled->setWillFireEventBlock(onEvent([reportEnd](TLKCallManager& m, const Dict&) {
    const TLKCallInfo& call = m.currentCallInfo_;
    m.sendCallSignal(TLKCallSignal(TLKCallSignalReject, call.me, call.peer, call.session_id));
    const int64_t sid = call.session_id, peer = call.peer;
    m.notifyMain([sid, peer](TLKCallManagerDelegate& d) { d.onCalledTimeout(sid, peer); });
    reportEnd(m, 1, 0);
  }));
  // An absent "callees" array becomes nullopt, not an empty list, so the signal builder can tell
  // the two apart.
  auto memberOperation = [](const char* op) {
    return [op](TLKCallManager& m, const Dict& info) {
      const Dict* callees = dict::getArray(info, "callees");
      m.sendCallSignal(memberOperationSignal(m.currentCallInfo_, op,
                                             callees ? std::optional(int64List(callees)) : std::nullopt));
    };
  };
  inviteMember->setWillFireEventBlock(onEvent(memberOperation("invite")));
  kickMember->setWillFireEventBlock(onEvent(memberOperation("kick")));
  recvMemberState->setWillFireEventBlock(
      onEvent([](TLKCallManager& m, const Dict& info) { m.onRecvMemberState(info); }));
  // In InCall the media starts now. In any other state the activation is remembered, and
  // onInCallWillEnter starts the media at once instead of waiting. Coming from Calling, it also
  // suggests sound 5.
  activeAudio->setWillFireEventBlock(
      [weak](const std::shared_ptr<TLKEvent>&, const std::shared_ptr<TLKTransition>& t) {
        auto self = weak.lock();
        if (!self) return;
        const std::string from = t && t->sourceState() ? t->sourceState()->name() : "";
        if (from == TLKCallStateIncall) {
          TLK_LOG(self->logger(), TLKLogLevelInfo, "callkit active audio session, start call engine...");
          self->startCallMedia();
          return;
        }
        self->isCallkitAudioSessionActived_ = true;
        TLK_LOG(self->logger(), TLKLogLevelInfo,
                "callkit active audio session, but not in incall state, save the activeState");
        if (from == TLKCallStateCalling)
          self->notifyMain([](TLKCallManagerDelegate& d) { d.suggestPlaySound(5); });
      });
  // Plays the sound that reportEnd stored. It is 0 unless an end with a sound was reported since
  // the last invite.
  deactiveAudio->setWillFireEventBlock(onEvent([](TLKCallManager& m, const Dict&) {
    if (m.isCallkitActive()) {
      TLK_LOG(m.logger(), TLKLogLevelInfo, "callkit deactive audio session");
      const int32_t sound = m.pendingSound_;
      m.notifyMain([sound](TLKCallManagerDelegate& d) { d.suggestPlaySound(sound); });
    } else {
      TLK_LOG(m.logger(), TLKLogLevelWarning, "error deactive audio session while callkit disabled");
    }
  }));

  // Publishes every transition's old state, new state and event name as a notification on the main
  // queue. A null transition posts nothing.
  machine_->setStateChangeBlock([weak](const std::shared_ptr<TLKTransition>& t) {
    auto self = weak.lock();
    if (!self || !t) return;
    Dict info{{TLKCallStateChangeOldStateKey, t->sourceState() ? t->sourceState()->name() : ""},
              {TLKCallStateChangeNewStateKey, t->destinationState() ? t->destinationState()->name() : ""},
              {TLKCallStateChangeEventKey, t->event()->name()}};
    self->deps_.sdwan.dispatch().runAsyncOnMainQueue([weak, info] {
      if (auto self = weak.lock())
        self->deps_.notifications.post(TLKCallStateChangeNotification, nullptr, info);
    });
  });
  // Activated only after every block is attached, so the first entry into Idle already runs
  // onIdleDidEnter.
  machine_->activate();
}

// ---- states

void TLKCallManager::onIdleWillExit() {
  // Each call leaving Idle starts a fresh quality record, which the later recordCondition calls
  // fill.
  deps_.quality.createNewData();
  // Member state that arrived in "Idle" for the finished session belongs to no call.
  currentCallInfo_.forgetMemberStates();
  // The in-call index is learned anew from the call's first member state.
  curIndexInCall_.reset();
  isRecording_ = false;
}

// Resets the whole call: info, audio activation flag, index and lost-signal tracking. It then
// closes every audio and video quality interval at the same instant.
void TLKCallManager::onIdleDidEnter(bool byTransition) {
  currentCallInfo_.clear();
  isCallkitAudioSessionActived_ = false;
  curIndexInCall_.reset();
  checkCustomSignalLost_.clear();
  const int64_t now = nowMs();
  deps_.quality.endAllWithTime(TLKQMedia::Audio, now);
  deps_.quality.endAllWithTime(TLKQMedia::Video, now);
  deps_.sdwan.dispatch().runOnSerialQueue([weak = weak_from_this(), now] {
    // Queued once per call: a call whose set-up never reached the session still says how it went.
    if (auto self = weak.lock()) {
      self->deps_.quality.reportRealContation();
      self->deps_.quality.reportQualityDataIfNeeded(now);
    }
  });
  // Only real returns to Idle upload logs.
  if (byTransition) deps_.sdwan.loginManager().triggerUploadLog();
}

// The fill runs later on the quality queue, and only when a last report exists; otherwise nothing
// is recorded. It must not rely on the manager's state at call time, so callers capture values.
void TLKCallManager::recordCondition(std::function<void(TLKCondition&)> fill) {
  deps_.quality.lastQualityData(
      [fill = std::move(fill)](const std::shared_ptr<TLKCallQualityReport>& report) {
        if (report) fill(report->sectionModels().condition());
      });
}

// For an outgoing call that still awaits its session id, this records "0". startCallMedia later
// records the real id again.
void TLKCallManager::onSetupWillEnter() {
  const int64_t now = nowMs();
  deps_.quality.joinSessionStart(now);
  const std::string sid = format("%lld", currentCallInfo_.session_id);
  recordCondition([sid](TLKCondition& c) { c.sessionid = sid; });
  deps_.quality.reportQualityStart(now);
}

// mediaType 2 is the video case here, as in the call screen's video flag. The calling timeout is
// 15 s in mode 2 and 45 s otherwise, and it fires on the main queue.
void TLKCallManager::onCallingDidEnter() {
  TLK_LOG(logger(), TLKLogLevelInfo, "enter calling state, sid: %lld", currentCallInfo_.session_id);
  if (currentCallInfo_.mediaType == 2) deps_.media->startVideoPreview();
  std::weak_ptr<TLKCallManager> weak = weak_from_this();
  callingTimer_ = deps_.sdwan.dispatch().runOnMainQueue(
      [weak] {
        if (auto self = weak.lock()) self->callingTimeout();
      },
      currentCallInfo_.mode == 2 ? 15 : 45);
}

// The preview survives only a move into InCall. Any other exit stops it, and the timer is
// cancelled on every exit.
void TLKCallManager::onCallingWillExit(bool toInCall) {
  if (!toInCall) deps_.media->stopVideoPreview(true);
  callingTimer_.cancel();
}

// The incoming video preview starts only when the camera is authorized. The called timeout is 29
// s.
void TLKCallManager::onCalledDidEnter() {
  TLK_LOG(logger(), TLKLogLevelInfo, "enter called state, current thread: %@",
          deps_.sdwan.dispatch().sharedQueue().isCurrent() ? "serial" : "other");
  if (currentCallInfo_.mediaType == 2 && deps_.media->isCameraAuthorized()) deps_.media->startVideoPreview();
  std::weak_ptr<TLKCallManager> weak = weak_from_this();
  calledTimer_ = deps_.sdwan.dispatch().runOnMainQueue(
      [weak] {
        if (auto self = weak.lock()) self->calledTimeout();
      },
      29);
}

// Leaving Called by any path also removes the incoming-call notifications of this session.
void TLKCallManager::onCalledWillExit(bool toInCall) {
  if (!toInCall) deps_.media->stopVideoPreview(false);
  calledTimer_.cancel();
  removeAllNotificationsWithId(format("%lld", currentCallInfo_.session_id));
}

// Timer callbacks fire through the machine. A refusal, for example after the state has already
// changed, is only logged.
void TLKCallManager::callingTimeout() {
  TLK_LOG(logger(), TLKLogLevelInfo, "calling timeout.");
  fireLogged(TLKCallEventTimeoutCalling, Dict(), "fire event timeout calling err:%@");
}

void TLKCallManager::calledTimeout() {
  TLK_LOG(logger(), TLKLogLevelInfo, "called timeout.");
  fireLogged(TLKCallEventTimeoutCalled, Dict(), "fire event timeout called err:%@");
}

// With the call screen active, media waits until the screen activates the audio session, unless
// that already happened during set-up. The monitor and the p2p interval start regardless.
void TLKCallManager::onInCallWillEnter() {
  deps_.quality.createNewFrameData(currentCallInfo_.session_id, deps_.sdwan.loginManager().lastVuid());
  if (!isCallkitActive() || isCallkitAudioSessionActived_) {
    startCallMedia();
  } else {
    TLK_LOG(logger(), TLKLogLevelInfo, "wait for callkit active audio session.");
  }
  startMonitor();
  deps_.quality.p2pStart(nowMs());
}

// Guarded on the session, so the InCall entry and a later audio activation start the media once.
// If session creation fails, the pointer stays null and the next activation tries again.
void TLKCallManager::startCallMedia() {
  // A second activation in "InCall" finds the session already open.
  if (transportSession_) return;
  // Recorded here also when the call screen activates the audio late: the report's ratios are
  // computed over the session's time.
  const TLKCallInfo& call = currentCallInfo_;
  const int64_t now = nowMs();
  deps_.quality.joinSessionSuccess(now);
  recordCondition([relays = call.relays, now, sid = format("%lld", call.session_id),
                   coding = deps_.media->isH264Preferred() ? "264" : "265"](TLKCondition& c) {
    c.relay_list = relays;
    c.session_start_time = now;
    c.sessionid = sid;
    c.video_coding = coding;
  });
  deps_.quality.reportRealContation();

  // The session is created from the session id and relay list captured during set-up; the delegate
  // is set before the media starts so no early event is lost.
  transportSession_ = deps_.sdwan.newTransportSessionWithId(call.session_id, call.relays, 0);
  if (!transportSession_) return;
  transportSession_->setDelegate(weak_from_this());
  transportSession_->setInitNet(call.net);
  transportSession_->setActiveParticipants(call.activeParticipants().value_or(std::vector<int64_t>{}));
  deps_.media->startMedia(transportSession_, call.mediaType);
}

// Traffic is read before close so the report gets the session's final figures. Clearing the
// delegate keeps the closed session's events from reaching the manager, and media stops even
// without a session.
void TLKCallManager::onInCallWillExit() {
  if (transportSession_) recordTraffic(transportSession_->statistics());
  deps_.quality.p2pEnd(nowMs());
  stopMonitor();
  isRecording_ = false;
  if (transportSession_) {
    transportSession_->close();
    transportSession_->setDelegate({});
    transportSession_.reset();
  }
  deps_.media->stopMedia();
  deps_.sdwan.signalManager().printSignalChannelStatistics();
  recordCondition([now = nowMs()](TLKCondition& c) { c.session_end_time = now; });
}

// ---- events

void TLKCallManager::onInviteWillFire(const Dict& info) {
  // Localized notification texts load lazily on the first call. pendingSound_ is reset so an
  // earlier call's sound is not played for this one.
  if (!isLocStringInited_) updateLocalizedString();
  pendingSound_ = 0;
  deps_.media->prepareAudioSession(false);
  TLKCallInfo& call = currentCallInfo_;
  call.me = myUid();
  call.peer = dict::getInt64(info, "to").value_or(0);
  call.session_id = dict::getInt64(info, "sid").value_or(0);
  call.callees = int64List(dict::getArray(info, "callees"));
  call.relays = stringList(dict::getArray(info, "relays"));
  call.pubkeys = stringList(dict::getArray(info, "pubkeys"));
  call.net = deps_.sdwan.networkState().reachabilityStatus();
  call.mediaType = dict::getInt64(info, "media").value_or(0);
  call.subType = dict::getInt64(info, "subType").value_or(0);
  callPreset_ = call.subType;
  // A call to the server uid runs in mode 2; any other peer gives mode 1, and the media binding
  // follows.
  call.mode = call.peer == TLKServerUid ? 2 : 1;
  deps_.media->setMode(call.mode);

  // A nonzero "sid" means joining an existing session, so the invite goes straight out. Otherwise
  // only a session-id request goes to the server, and the invite waits for onRecvSidCreated.
  const bool joining = call.session_id != 0;
  TLKCallSignal signal =
      joining ? joinInviteSignal(call, inviteOption(call.net, call.mediaType, call.subType), logger())
              : TLKCallSignal(TLKCallSignalSidRequest, call.me, TLKServerUid, 0);
  // One id for the signal and its resends, so that the receiver takes it once.
  TLKSignalPacket packet = signal.packetOfCallSignal();
  packet.signalDict["id"] = uuidString(deps_.sdwan.runtime().random());
  deps_.sdwan.signalManager().sendSignal(packet);

  std::weak_ptr<TLKCallManager> weak = weak_from_this();
  // Resends at 3 s and 6 s, each only while still Calling with the sid the signal was sent with.
  // For a session-id request that sid is 0, so the resends stop once onRecvSidCreated stores the
  // real id.
  for (int seconds : {3, 6}) {
    deps_.sdwan.dispatch().runOnMainQueue(
        [weak, packet, seconds, sid = signal.session_id] {
          auto self = weak.lock();
          if (!self) return;
          std::lock_guard lock(self->callMutex_);
          if (!self->isInState(TLKCallStateCalling) || self->currentCallInfo_.session_id != sid) return;
          TLK_LOG(self->logger(), TLKLogLevelInfo,
                  seconds == 3 ? "resend singal in calling state after 3 seconds"
                               : "resend singal in calling state after 6 seconds");
          self->deps_.sdwan.signalManager().sendSignal(packet);
        },
        seconds);
  }
  // A new call reports onInvite when its session id arrives; a join knows its id already.
  if (joining) {
    const int64_t sid = call.session_id, peer = call.peer;
    notifyMain([sid, peer](TLKCallManagerDelegate& d) { d.onInvite(sid, peer); });
  }
  // The accept is queued on the serial queue so it fires after the current invite has finished its
  // transition into Calling.
  if (!deps_.sdwan.loginManager().hasLogin()) {
    // Without a server the call completes locally, after this firing.
    TLKCallSignal local(TLKCallSignalAccept, call.peer, call.peer, call.session_id);
    deps_.sdwan.dispatch().runOnSerialQueue([weak, local] {
      if (auto self = weak.lock()) {
        Dict userInfo{{"from", local.from}};
        self->fireLogged(TLKCallEventRecvAccept, userInfo, "fire event recv call accept err:%@");
      }
    });
  }
}

// Without the call screen, the outgoing sound is suggested directly. With it, the caller name and
// number shown are built from the call.
void TLKCallManager::onInviteDidFire() {
  const TLKCallInfo& call = currentCallInfo_;
  if (!isCallkitActive() || !deps_.callKit) {
    notifyMain([](TLKCallManagerDelegate& d) { d.suggestPlaySound(5); });
    return;
  }
  std::string name, number;
  // In mode 2 only the first three callees are shown. For example, callees {11, 22, 33, 44} give
  // the number "11, 22, 33" and their three names joined the same way.
  if (call.mode == 2) {
    std::vector<std::string> names, uids;
    for (size_t i = 0; i < call.callees.size() && i < 3; ++i) {
      names.push_back(requestNameOfCallerWithUid(call.callees[i]));
      uids.push_back(format("%lld", call.callees[i]));
    }
    name = joined(names);
    number = joined(uids);
  } else {
    name = requestNameOfCallerWithUid(call.peer);
    number = requestPhoneNumberOfCallerWithUid(call.peer);
  }
  deps_.callKit->updateCallerName(name);
  // Each outgoing call gets a fresh random UUID on the call screen; the third argument asks for a
  // video call when mediaType is 2.
  deps_.callKit->startCallWithUUID(uuidString(deps_.sdwan.runtime().random()), number, call.mediaType == 2);
}

// Only the first session id of a call is taken; a later one is logged and ignored.
void TLKCallManager::onRecvSidCreated(const Dict& info) {
  TLKCallInfo& call = currentCallInfo_;
  const int64_t sid = dict::getInt64(info, "sid").value_or(0);
  if (call.session_id != 0) {
    TLK_LOG(logger(), TLKLogLevelWarning, "receive sid %lld when sid %lld exsited", sid, call.session_id);
    return;
  }
  call.session_id = sid;
  std::weak_ptr<TLKCallManager> weak = weak_from_this();
  // The invite is built on the main queue under callMutex_. It rechecks the state and sid because
  // a cancel or end may have fired in between.
  deps_.sdwan.dispatch().runAsyncOnMainQueue([weak, sid] {
    auto self = weak.lock();
    if (!self) return;
    std::lock_guard lock(self->callMutex_);
    // A cancel handled meanwhile must not be followed by an invite.
    if (!self->isInState(TLKCallStateCalling) || self->currentCallInfo_.session_id != sid) return;
    const TLKCallInfo& call = self->currentCallInfo_;
    const std::string name = self->requestNameOfCallerWithUid(call.me);
    self->sendCallSignal(
        inviteSignal(call, name, inviteOption(call.net, call.mediaType, self->callPreset_), self->logger()));
  });
  const int64_t peer = call.peer;
  notifyMain([sid, peer](TLKCallManagerDelegate& d) { d.onInvite(sid, peer); });
}

// Runs before the move to Called. Everything the call screen and delegates read is filled here
// from the invite's user info.
void TLKCallManager::onRecvInviteWillFire(const Dict& info) {
  if (!isLocStringInited_) updateLocalizedString();
  pendingSound_ = 0;
  deps_.media->prepareAudioSession(true);
  applyRelayKeys(info);
  TLKCallInfo& call = currentCallInfo_;
  if (auto t = dict::getInt64(info, "lastRelayChangeTime")) call.lastRelayChangeTime = *t;
  call.me = myUid();
  call.peer = dict::getInt64(info, "from").value_or(0);
  const auto opsrc = dict::getInt64(info, "opsrc");
  // When the invite came through the server, opsrc names the real inviter and is used; otherwise,
  // or without opsrc, the inviter is the peer.
  call.opsrc = call.peer == TLKServerUid && opsrc ? *opsrc : call.peer;
  call.session_id = dict::getInt64(info, "sid").value_or(0);
  call.relays = stringList(dict::getArray(info, "relays"));
  call.pubkeys = stringList(dict::getArray(info, "pubkeys"));
  call.net = deps_.sdwan.networkState().reachabilityStatus();
  call.callees = int64List(dict::getArray(info, "callees"));
  // Media type and subType come only from "option". As with ring, the network level is lowered to
  // the inviter's when that is positive and smaller.
  if (const Dict* option = dict::getObject(info, "option")) {
    const auto net = dict::getInt<int32_t>(*option, "net");
    if (net && *net > 0 && *net < call.net) call.net = *net;
    call.mediaType = dict::getInt64(*option, "media").value_or(0);
    call.subType = dict::getInt64(*option, "subType").value_or(0);
    resetCallPreset(call.subType);
  }
  const bool video = call.mediaType == 2;
  std::string name, number, title;
  // A server-relayed invite is a mode 2 call. The number lists opsrc and then the first three
  // callees, counting ourselves but not listing us. For example, opsrc 7, callees {5, 9, 12, 15}
  // and me 9 give "7, 5, 12".
  if (call.peer == TLKServerUid) {
    call.mode = 2;
    name = requestNameOfCallerWithUid(call.opsrc);
    number = format("%lld", call.opsrc);
    int shown = 0;
    for (int64_t uid : call.callees) {
      if (shown == 3) break;
      ++shown;
      if (uid != call.me) number += format(", %lld", uid);
    }
    TLK_LOG(logger(), TLKLogLevelInfo, "来电name:%@ number:%@", name, number);
    // The localized text is a format string with one slot for the caller's name; the group and
    // video variants are chosen by the call's kind.
    title = format(video ? locNotiGroupVideo_ : locNotiGroupAudio_, name);
  } else {
    call.mode = 1;
    name = requestNameOfCallerWithUid(call.peer);
    number = requestPhoneNumberOfCallerWithUid(call.peer);
    title = format(video ? locNotiVideo_ : locNotiAudio_, name);
  }
  deps_.media->setMode(call.mode);

  const int64_t sid = call.session_id, from = call.opsrc, mediaType = call.mediaType;
  // With the call screen, the screen shows the call. onReceiveInvite waits 0.5 s and is dropped if
  // the call has left Called by then. The early return skips presentIncomingCall.
  if (isCallkitActive() && deps_.callKit) {
    deps_.callKit->updateCallerName(name);
    deps_.callKit->reportIncomingCallForUUID(uuidString(deps_.sdwan.runtime().random()), number, video);
    std::weak_ptr<TLKCallManager> weak = weak_from_this();
    deps_.sdwan.dispatch().runOnMainQueue(
        [weak, sid, from, mediaType, title] {
          auto self = weak.lock();
          if (!self) return;
          if (!self->isInState(TLKCallStateCalled)) {
            TLK_LOG(self->logger(), TLKLogLevelInfo, "TEST FOR APNS: stateMachine in state: %@",
                    self->currentCallState());
            return;
          }
          self->notifyMain([sid, from, mediaType, title](TLKCallManagerDelegate& d) {
            d.onReceiveInvite(sid, from, mediaType, title);
          });
        },
        0.5);
    return;
  }
  // Without the call screen, a local notification is presented on the main queue and the delegates
  // hear of the invite at once. "source" defaults to 0.
  const uint16_t source = static_cast<uint16_t>(dict::getInt<uint16_t>(info, "source").value_or(0));
  std::weak_ptr<TLKCallManager> weak = weak_from_this();
  deps_.sdwan.dispatch().runAsyncOnMainQueue([weak, title, source, sid] {
    if (auto self = weak.lock()) self->presentIncomingCall(title, source, sid);
  });
  notifyMain([sid, from, mediaType, title](TLKCallManagerDelegate& d) {
    d.onReceiveInvite(sid, from, mediaType, title);
  });
}

// With the call screen active in Called, an end goes to the peer as a reject and reaches delegates
// as onReject; otherwise it goes as an end and both onCallEnd overloads get called.
void TLKCallManager::onEndWillFire(const Dict& info) {
  const TLKCallInfo& call = currentCallInfo_;
  const bool decline = isCallkitActive() && isInState(TLKCallStateCalled);
  const uint16_t type = decline ? TLKCallSignalReject : TLKCallSignalEnd;
  // Only a non-empty object counts as an end request; it travels inside the end signal and
  // supplies the reason code and uid.
  const bool hasRequest = info.is_object() && !info.empty();
  const Dict* reason = hasRequest ? dict::getObject(info, "reason") : nullptr;
  const int64_t code = reason ? dict::getInt64(*reason, "code").value_or(0) : 0;
  // Reason code 1009 suppresses the outgoing signal, but the result still carries that code to the
  // delegates.
  if (code != 1009)
    sendCallSignal(endSignal(call, type, hasRequest ? std::optional<Dict>(info) : std::nullopt));
  const TLKCallResultInfo result{call.session_id, code,
                                 reason ? dict::getInt64(*reason, "uid").value_or(0) : 0};
  const int64_t sid = call.session_id, peer = call.peer;
  if (decline) {
    notifyMain([sid, peer](TLKCallManagerDelegate& d) { d.onReject(sid, peer); });
  } else {
    notifyMain([result](TLKCallManagerDelegate& d) { d.onCallEnd(result.session_id, result.code); });
    notifyMain([result](TLKCallManagerDelegate& d) { d.onCallEnd(result); });
  }
}

// Member state from the server moves a mode 1 call to mode 2 with the server as peer, so later
// signals address the server.
void TLKCallManager::onRecvMemberState(const Dict& userInfo) {
  TLKCallInfo& call = currentCallInfo_;
  if (call.mode == 1) {
    TLK_LOG(logger(), TLKLogLevelInfo, "1:1模式中，收到member state，切换到多方模式");
    call.mode = 2;
    call.peer = TLKServerUid;
    deps_.media->setMode(2);
  }
  const Dict* info = dict::getObject(userInfo, "info");
  const Dict signalInfo = info ? *info : Dict::object();
  call.setParticipantInfo(signalInfo);
  const auto active = call.activeParticipants().value_or(std::vector<int64_t>{});
  const Dict* states = dict::getObject(signalInfo, "states");
  const std::string me = std::to_string(call.me);
  // The own index is read only once per call, from our entry's "i" in "states"; later member
  // states do not change it.
  if (!curIndexInCall_ && states) {
    if (const Dict* own = dict::getObject(*states, me)) curIndexInCall_ = dict::getInt64(*own, "i");
  }
  // Dropped from the active list while in InCall: the call is hung up on the main queue, and
  // participants are not updated from this state.
  if (std::find(active.begin(), active.end(), call.me) == active.end() && isInState(TLKCallStateIncall)) {
    TLK_LOG(logger(), TLKLogLevelWarning, "自己已经不在多方通话中，可能被踢出的信令没有收到");
    std::weak_ptr<TLKCallManager> weak = weak_from_this();
    deps_.sdwan.dispatch().runAsyncOnMainQueue([weak] {
      if (auto self = weak.lock()) self->hangupByServer();
    });
    return;
  }
  // The transport session and the media binding get the same active list. Before InCall there is
  // no session, and only the binding is told.
  if (transportSession_) transportSession_->setActiveParticipants(active);
  deps_.media->setActiveParticipants(active);

  Dict handedOn = signalInfo;
  const int64_t sid = call.session_id;
  if (states) {
    bool recorder = false;
    Dict kept = Dict::object();
    // Entries whose uid starts with "804" mark a recording. They are taken out of the states
    // handed to delegates, and the copy is replaced only when such an entry exists.
    for (const auto& [uid, record] : states->items()) {
      if (uid.rfind("804", 0) == 0) {
        recorder = true;
      } else {
        kept[uid] = record;
      }
    }
    if (recorder) {
      // onBeginRecordForSessionID is sent once per call, since isRecording_ is cleared when Idle
      // is left and when InCall ends.
      if (!isRecording_) {
        isRecording_ = true;
        notifyMain([sid](TLKCallManagerDelegate& d) { d.onBeginRecordForSessionID(sid); });
      }
      handedOn["states"] = kept;
    }
  }
  // Join and leave lists are computed by setParticipantInfo above. Delegates are notified even
  // when a list is empty.
  const auto joined = call.newJoin();
  const auto left = call.newLeave();
  notifyMain([handedOn](TLKCallManagerDelegate& d) { d.onMemberStateChange(handedOn); });
  notifyMain([joined, sid](TLKCallManagerDelegate& d) { d.onMemberJoin(joined, sid); });
  notifyMain([left, sid](TLKCallManagerDelegate& d) { d.onMemberLeave(left, sid); });
  const int64_t now = nowMs();
  // Each leaver's time is recorded, and the p2p interval pauses once for the whole batch.
  for (int64_t uid : left) deps_.quality.leavedTime(now, uid);
  if (!left.empty()) deps_.quality.p2pPause(now);
}

// Registers relay keys only when both lists are non-empty and equal in size, pairing them by
// position and skipping pairs with an empty side. For example, relays {"a", "b"} with keys {"k"}
// register nothing.
void TLKCallManager::applyRelayKeys(const Dict& info) {
  const auto relays = stringList(dict::getArray(info, "relays"));
  const auto keys = stringList(dict::getArray(info, "pubkeys"));
  if (relays.empty() || keys.size() != relays.size()) return;
  for (size_t i = 0; i < relays.size(); ++i) {
    if (!relays[i].empty() && !keys[i].empty()) deps_.sdwan.setPubkeyOfUdpRelay(relays[i], keys[i]);
  }
}

}  // namespace tlk
