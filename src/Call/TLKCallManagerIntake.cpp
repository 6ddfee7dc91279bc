// Signal intake: duplicate, lifetime, sender and session checks, then the call flow's events.
#include <limits>

#include "Call/TLKCallConstants.h"
#include "Call/TLKCallManager.h"
#include "Call/TLKCallManagerDelegate.h"
#include "Call/TLKCustomSignal.h"
#include "Runtime/Dict.h"
#include "Runtime/NotificationCenter.h"
#include "Runtime/Random.h"
#include "Transport/TLKSdwan.h"

namespace tlk {

namespace {
// Bound on remembered signal uuids; with 200 held, the 201st new uuid evicts the oldest, which
// would then be accepted again if it reappeared.
constexpr size_t kRecentUUIDs = 200;
}  // namespace

// Stamps lastTimeRecvSignal_ for every packet, even one of unknown category, before routing it;
// the monitor's multiparty silence check compares against this stamp to decide when to reset the
// UDP signal channel.
void TLKCallManager::onReceivedSignalPacket(std::shared_ptr<TLKSignalPacket> packet) {
  {
    std::lock_guard lock(callMutex_);
    lastTimeRecvSignal_ = nowSeconds();
  }
  const auto category = packet->category();
  if (category == TLKSignalCategoryCall) return receiveCallSignal(packet);
  if (category == TLKSignalCategoryCustom) return receiveCustomSignal(packet);
  TLK_LOG(logger(), TLKLogLevelWarning, "unknow signal category");
}

void TLKCallManager::onSignalPacketFailed(std::shared_ptr<TLKSignalPacket> packet) {
  if (packet->category() != TLKSignalCategoryCall) return;
  // A packet without "s" yields 0, which matches only when the current session id is also 0.
  const int64_t sid = dict::getInt64(packet->signalDict, "s").value_or(0);
  std::string state;
  {
    std::lock_guard lock(callMutex_);
    // A signal of an earlier call says nothing about this one.
    if (sid != currentCallInfo_.session_id) return;
    // The state is read under the lock, and the timeout handlers below run after the lock is
    // released.
    state = currentCallState();
  }
  TLK_LOG(logger(), TLKLogLevelWarning, "call signal %@ of session %lld could not be delivered",
          dict::getInt64(packet->signalDict, "g"), sid);
  // Only these three states get a timeout action; in any other state the failure is just logged.
  if (state == TLKCallStateCalling) {
    callingTimeout();
  } else if (state == TLKCallStateCalled) {
    calledTimeout();
  } else if (state == TLKCallStateIncall) {
    hangupWithTimeoutConnect();
  }
}

// Returns false for a uuid already held, so the caller drops the signal; the set gives the lookup,
// the deque keeps arrival order for eviction, and both always hold the same uuids.
bool TLKCallManager::rememberUUID(const std::string& uuid) {
  if (!recentUUIDSet_.insert(uuid).second) return false;
  recentUUIDs_.push_back(uuid);
  if (recentUUIDs_.size() > kRecentUUIDs) {
    recentUUIDSet_.erase(recentUUIDs_.front());
    recentUUIDs_.pop_front();
  }
  return true;
}

// In 64 bits and saturating: a large ttl or a "ts" near the limit must not wrap into the past.
bool TLKCallManager::expired(int64_t timestamp, uint32_t ttl) const {
  // A ttl of 0 means the signal never expires.
  if (ttl == 0) return false;
  // Example: timestamp 1,000,000 ms and ttl 30 give a deadline of 1,030,000 ms; the signal counts
  // as expired only once server time passes that.
  const int64_t lifetimeMs = static_cast<int64_t>(ttl) * 1000;
  const int64_t deadline = timestamp > std::numeric_limits<int64_t>::max() - lifetimeMs
                               ? std::numeric_limits<int64_t>::max()
                               : timestamp + lifetimeMs;
  return deadline < deps_.sdwan.serverTimestampMs();
}

// One-to-one call signals count only from the other party or the server.
bool TLKCallManager::fromPeer(const TLKCallSignal& s) const {
  if (currentCallInfo_.mode != 1 || s.from == TLKServerUid || s.from == currentCallInfo_.peer) return true;
  TLK_LOG(logger(), TLKLogLevelWarning, "receive %@ from:%lld who is not the peer:%lld, dropped",
          s.signalString().value_or("signal"), s.from, currentCallInfo_.peer);
  return false;
}

void TLKCallManager::receiveCallSignal(const std::shared_ptr<TLKSignalPacket>& packet) {
  auto parsed = TLKCallSignal::signalFromPacket(*packet, logger());
  if (!parsed) return;
  const TLKCallSignal& s = *parsed;
  // While the system call screen is active, an invite that did not come by VoIP push is retried
  // after 3 seconds, relabelled as a VoIP push so the second pass skips this branch; the weak
  // pointer lets the retry lapse if the manager is gone.
  if (isCallkitActive() && s.signal == TLKCallSignalInvite && s.source != TLKSignalSourceVoipPush) {
    TLK_LOG(logger(), TLKLogLevelInfo,
            "callkit状态下，收到非pushkit过来的invite，延迟3秒后再尝试。 source=%d", s.source);
    std::weak_ptr<TLKCallManager> weak = weak_from_this();
    deps_.sdwan.dispatch().sharedQueue().after(3, [weak, packet] {
      auto self = weak.lock();
      if (!self) return;
      TLK_LOG(self->logger(), TLKLogLevelInfo, "延迟的信令尝试唤醒callkit");
      packet->source = TLKSignalSourceVoipPush;
      // Goes back through the full entry, so the receive stamp is renewed and the packet is parsed
      // again.
      self->onReceivedSignalPacket(packet);
    });
    return;
  }

  // Held to the end of the function, so every handler, fire and send below runs under callMutex_.
  // The duplicate check sits after the delay branch so a delayed invite's uuid is not yet
  // remembered when the retry comes back.
  std::lock_guard lock(callMutex_);
  // Signals without a uuid are never treated as duplicates.
  if (s.uuid && !rememberUUID(*s.uuid)) {
    TLK_LOG(logger(), TLKLogLevelInfo, "duplicated signal:%@", packet->toString());
    return;
  }
  const char* line =
      "receive signal: %@ from:%lld, to:%lld with session_id:%lld timestamp:%lld source:%d and option:%@, "
      "info:%@, "
      "uuid:%@";
  // State-info signals are logged for roughly one receipt in ten; every other signal is logged in
  // full.
  if (s.signal != TLKCallSignalStateInfo) {
    TLK_LOG(logger(), TLKLogLevelInfo, line, s.signalString(), s.from, s.to, s.session_id, s.timestamp,
            s.source, s.option, s.info, s.uuid);
  } else if (deps_.sdwan.runtime().random().oneIn(10)) {
    TLK_LOG(logger(), TLKLogLevelInfo,
            "receive signal(1/10): %@ from:%lld, to:%lld with session_id:%lld timestamp:%lld source:%d and "
            "option:%@, info:%@, uuid:%@",
            s.signalString(), s.from, s.to, s.session_id, s.timestamp, s.source, s.option, s.info, s.uuid);
  }
  // Expiry is checked after the duplicate check, so an expired signal's uuid is still remembered.
  if (expired(s.timestamp, s.ttl)) {
    TLK_LOG(logger(), TLKLogLevelInfo, "signal ttl timeout, timestamp:%lld  ttl:%u  now:%lld uuid:%@",
            s.timestamp, s.ttl, deps_.sdwan.serverTimestampMs(), s.uuid);
    return;
  }

  TLKCallInfo& call = currentCallInfo_;
  // Missing info or option become empty objects so the lookups below need no null checks; the raw
  // s.option still decides whether an option key is forwarded.
  const Dict info = s.info.value_or(Dict::object());
  const Dict option = s.option.value_or(Dict::object());
  // The session check shared by most handlers; `what` names the signal in its message.
  auto sameSession = [&](const char* message) {
    if (s.session_id == call.session_id) return true;
    TLK_LOG(logger(), TLKLogLevelWarning, message, s.session_id, call.session_id);
    return false;
  };
  auto fromServer = [&](const char* message) {
    if (s.from == TLKServerUid) return true;
    TLK_LOG(logger(), TLKLogLevelWarning, message, s.from, s.session_id);
    return false;
  };

  switch (s.signal) {
    // An invite needs a non-zero session different from the current one and a relays array; if the
    // event cannot fire, the sender is answered with Busy for that session.
    case TLKCallSignalInvite: {
      if (s.session_id == 0) {
        TLK_LOG(logger(), TLKLogLevelWarning, "receive invite signal with session_id == 0");
        return;
      }
      if (s.session_id == call.session_id) {
        TLK_LOG(logger(), TLKLogLevelInfo, "repeated invite signal");
        return;
      }
      const Dict* relays = dict::getArray(info, "relays");
      if (!relays) {
        TLK_LOG(logger(), TLKLogLevelWarning, "receive invite signal without relays");
        return;
      }
      // The optional fields below are copied only when their lookup finds them, so the event never
      // gets empty placeholders.
      Dict userInfo{{"from", s.from}, {"sid", s.session_id}, {"relays", *relays}, {"source", s.source}};
      if (const Dict* keys = dict::getArray(info, "pubkeys")) userInfo["pubkeys"] = *keys;
      if (s.option) userInfo["option"] = option;
      if (const Dict* members = dict::getArray(info, "members")) userInfo["callees"] = *members;
      if (auto opsrc = dict::getInt64(info, "opsrc")) userInfo["opsrc"] = *opsrc;
      if (auto t = dict::getInt64(info, "lastRelayChangeTime")) userInfo["lastRelayChangeTime"] = *t;
      TLKError error;
      if (!fire(TLKCallEventRecvInvite, userInfo, &error)) {
        TLK_LOG(logger(), TLKLogLevelWarning, "fire event recv invite err:%@", TLKErrorText(error));
        sendCallSignal(TLKCallSignal(TLKCallSignalBusy, myUid(), s.from, s.session_id));
      }
      return;
    }
    case TLKCallSignalSidCreated:
      // Only the server may announce a session id, and 0 is never accepted.
      if (s.from != TLKServerUid || s.session_id == 0) {
        TLK_LOG(logger(), TLKLogLevelWarning, "receive incorrect sid created signal from:%lld sid:%lld",
                s.from, s.session_id);
        return;
      }
      return fireLogged(TLKCallEventRecvSidCreated, Dict{{"from", s.from}, {"sid", s.session_id}},
                        "fire event recv sid created err:%@");
    case TLKCallSignalRing: {
      // Ring, accept, reject, cancel, end and busy all require the current session and, in
      // one-to-one mode, the peer or the server as sender.
      if (!sameSession("receive call ring with err session_id:%lld current:%lld") || !fromPeer(s)) return;
      Dict userInfo{{"from", s.from}};
      if (s.option) userInfo["option"] = option;
      return fireLogged(TLKCallEventRecvRing, userInfo, "fire event recv call ring err:%@");
    }
    // A server ring needs only the session match; the sender is not checked.
    case TLKCallSignalServerRing:
      if (!sameSession("receive server ring with err session_id:%lld current:%lld")) return;
      return fireLogged(TLKCallEventRecvServerRing, Dict{{"from", s.from}},
                        "fire event recv server ring err:%@");
    case TLKCallSignalAccept: {
      if (!sameSession("receive call accept with err session_id:%lld current:%lld") || !fromPeer(s)) return;
      Dict userInfo{{"from", s.from}};
      if (const Dict* relays = dict::getArray(info, "relays")) userInfo["relays"] = *relays;
      if (const Dict* keys = dict::getArray(info, "pubkeys")) userInfo["pubkeys"] = *keys;
      if (auto media = dict::getInt64(option, "media")) userInfo["media"] = *media;
      if (auto t = dict::getInt64(info, "lastRelayChangeTime")) userInfo["lastRelayChangeTime"] = *t;
      if (auto sub = dict::getInt64(option, "subType")) userInfo["subType"] = *sub;
      return fireLogged(TLKCallEventRecvAccept, userInfo, "fire event recv call accept err:%@");
    }
    case TLKCallSignalReject:
      if (!sameSession("receive call reject with err session_id:%lld current:%lld") || !fromPeer(s)) return;
      return fireLogged(TLKCallEventRecvReject, Dict{{"from", s.from}, {"info", info}},
                        "fire event recv call reject err:%@");
    case TLKCallSignalCancel:
      if (!sameSession("receive call cancel with err session_id:%lld current:%lld") || !fromPeer(s)) return;
      return fireLogged(TLKCallEventRecvCancel, Dict{{"from", s.from}}, "fire event recv call cancel err:%@");
    case TLKCallSignalEnd: {
      if (!sameSession("receive call end with err session_id:%lld current:%lld") || !fromPeer(s)) return;
      const auto idx = dict::getInt64(info, "idx");
      // An end whose idx differs from curIndexInCall_ is dropped; an end without idx is always
      // processed.
      if (idx && idx != curIndexInCall_) {
        TLK_LOG(logger(), TLKLogLevelDebug, "receive last end signal");
        return;
      }
      return fireLogged(TLKCallEventRecvEnd, Dict{{"info", info}}, "fire event recv call end err:%@");
    }
    case TLKCallSignalBusy:
      if (!sameSession("receive call busy with err session_id:%lld current:%lld") || !fromPeer(s)) return;
      return fireLogged(TLKCallEventRecvBusy, Dict::object(), "fire event recv call busy err:%@");
    case TLKCallSignalMemberState:
      if (!sameSession("receive call member state with err session_id:%lld current:%lld") ||
          !fromServer("receive incorrect member state signal from:%lld sid:%lld"))
        return;
      // The stored change time is updated before firing, so a later state info with the same
      // lastChangeTime does not fire the member-state event again.
      if (auto t = dict::getInt64(info, "lastChangeTime")) call.lastChangeTime = *t;
      return fireLogged(TLKCallEventRecvMemberState, Dict{{"info", info}},
                        "fire event recv member state err:%@");
    case TLKCallSignalStateInfo: {
      if (!sameSession("receive call state info with err session_id:%lld current:%lld") ||
          !fromServer("receive incorrect state info signal from:%lld sid:%lld"))
        return;
      const auto changed = dict::getInt64(info, "lastChangeTime");
      // Example: stored lastChangeTime 100 and info carrying 100 do nothing; 105 is stored and, if
      // "states" is an object, fires the member-state event.
      if (changed && *changed != call.lastChangeTime) {
        call.lastChangeTime = *changed;
        if (dict::getObject(info, "states")) {
          TLK_LOG(logger(), TLKLogLevelInfo, "收到更新的 state info，用作memberState触发状态机");
          fireLogged(TLKCallEventRecvMemberState, Dict{{"info", info}},
                     "fire event recv member state err:%@");
        }
      }
      // Runs for every accepted state info, whether or not its change time moved.
      checkCustomSignalLost_.addMissedCustomSignals(info);
      return;
    }
    case TLKCallSignalNewRelays: {
      if (!sameSession("receive new relays with err session_id:%lld current:%lld") ||
          !fromServer("receive incorrect new relays signal from:%lld sid:%lld"))
        return;
      const auto changed = dict::getInt64(info, "lastRelayChangeTime");
      // The new change time is stored even with no transport session or no newRelay, so the same
      // change is not applied later.
      if (changed && *changed != call.lastRelayChangeTime) {
        call.lastRelayChangeTime = *changed;
        const Dict* newRelay = dict::find(info, "newRelay");
        if (transportSession_ && newRelay) transportSession_->changeRelay(*newRelay);
      }
      return;
    }
    default:
      // Remaining signal kinds are only logged.
      TLK_LOG(logger(), TLKLogLevelWarning, "signal %d unprocessed from %lld, uuid=%@", s.signal, s.from,
              s.uuid);
  }
}

void TLKCallManager::receiveCustomSignal(const std::shared_ptr<TLKSignalPacket>& packet) {
  auto parsed = TLKCustomSignal::signalFromPacket(*packet, logger());
  if (!parsed) return;
  // Only the session check runs under callMutex_; loss tracking, expiry and delegate calls run
  // without it.
  const TLKCustomSignal& s = *parsed;
  {
    std::lock_guard lock(callMutex_);
    if (s.session_id() != currentCallInfo_.session_id) {
      TLK_LOG(logger(), TLKLogLevelWarning,
              "receive custom signal with sid:%lld != currentCallInfo.session_id:%lld uuid:%@",
              s.session_id(), currentCallInfo_.session_id, s.uuid());
      return;
    }
  }
  // Sequence id, time and uuid are recorded before the ttl check, so an expired signal still
  // counts as received for loss tracking.
  checkCustomSignalLost_.addReceiveCSSeqId(s.cseqId());
  checkCustomSignalLost_.setLastTimeReceiveCustomSignal(static_cast<double>(s.timestamp()));
  checkCustomSignalLost_.removeUUID(s.uuid());
  if (expired(s.timestamp(), s.ttl())) {
    TLK_LOG(logger(), TLKLogLevelInfo, "signal ttl timeout, timestamp:%lld  ttl:%u  now:%lld  uuid:%@",
            s.timestamp(), s.ttl(), deps_.sdwan.serverTimestampMs(), s.uuid());
    // Expiry is reported by a notification carrying the uuid, and no delegate is called.
    deps_.notifications.post(TLKCustomSignalTTLTimeOutNotification, this,
                             Dict{{TLKCustomSignalUUIDKey, s.uuid()}});
    return;
  }
  // Delegates are copied once, and each one in the copy receives the signal.
  const auto live = delegates();
  if (live.empty()) {
    TLK_LOG(logger(), TLKLogLevelWarning, "receive custom signal without onReceive delegate, uuid:%@",
            s.uuid());
    return;
  }
  for (const auto& d : live) d->onReceiveCustomSignal(s);
}

}  // namespace tlk
