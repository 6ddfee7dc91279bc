/*
 * Runs the call manager. Public call operations become events fired into the call state machine on
 * the transport's serial queue. The user info for each event is built there from the current
 * relays and call preset, and the completion reports whether the machine refused the event.
 * Delegates are held weakly and reached either synchronously on the caller's thread or through one
 * main-queue task each. The manager also hears signals, login changes, the call screen and
 * transport media events, and feeds the media events into the quality report.
 */
#include "Call/TLKCallManager.h"

#include <algorithm>

#include "Call/StateMachine/TLKStateMachine.h"
#include "Call/TLKCallConstants.h"
#include "Call/TLKCallManagerDelegate.h"
#include "Call/TLKCallSignalPayloads.h"
#include "Call/TLKCustomSignal.h"
#include "Call/TLKMediaBinding.h"
#include "CallQualityReport/TLKCallQualityMgr.h"
#include "Runtime/Dict.h"
#include "Runtime/NotificationCenter.h"
#include "Transport/TLKSdwan.h"
#include "Video/TLKVideoEngine.h"

namespace tlk {

namespace {
Dict uidList(const std::vector<int64_t>& uids) {
  // Builds an array so every request carries its uid list in the same shape.
  Dict list = Dict::array();
  for (int64_t uid : uids) list.push_back(uid);
  return list;
}
}  // namespace

std::shared_ptr<TLKCallManager> TLKCallManager::create(Dependencies deps) {
  // init runs after construction because weak_from_this is still empty inside the constructor, and
  // init registers it with the call screen, the signal manager and the login manager.
  std::shared_ptr<TLKCallManager> manager(new TLKCallManager(deps));
  manager->init();
  return manager;
}

TLKCallManager::TLKCallManager(Dependencies deps)
    : deps_(deps),
      currentCallInfo_(deps.sdwan.logger()),
      checkCustomSignalLost_(deps.sdwan.runtime().clock(), deps.sdwan.logger(), deps.notifications) {}

TLKCallManager::~TLKCallManager() {
  // Pending calling and called timeouts are cancelled so that neither fires into a destroyed
  // manager.
  callingTimer_.cancel();
  calledTimer_.cancel();
}

void TLKCallManager::init() {
  if (deps_.callKit) deps_.callKit->setDelegate(weak_from_this());
  setupStateMachine();
  auto& signals = deps_.sdwan.signalManager();
  signals.registerSignalHandler(weak_from_this(), TLKSignalCategoryCall);
  signals.registerSignalHandler(weak_from_this(), TLKSignalCategoryCustom);
  signals.pushRegistry();
  deps_.sdwan.loginManager().addDelegate(weak_from_this());
  // Each manager starts at call preset 4, which maps to video preset 6. No subType is set yet, so
  // the locked-preset check cannot refuse it.
  resetCallPreset(4);
  // Every call's report hears the application's and the transport's notifications.
  deps_.quality.observe(deps_.notifications);
  std::weak_ptr<TLKCallManager> weak = weak_from_this();
  deps_.notifications.addObserver("PXDeviceEventInCallNotification", nullptr, [weak](const Notification& n) {
    auto self = weak.lock();
    // Only the device's in-call code is acted on. The delegates then hear it on the serial queue,
    // with the local uid as the sender.
    if (!self || dict::getInt64(n.userInfo, "event") != TLKCallEventDeviceInCall) return;
    self->deps_.sdwan.dispatch().runOnSerialQueue([weak] {
      if (auto self = weak.lock()) {
        const int64_t me = self->myUid();
        self->notifySync([me](TLKCallManagerDelegate& d) { d.onCallEvent(TLKCallEventDeviceInCall, me); });
      }
    });
  });
}

TLKLogger& TLKCallManager::logger() const {
  return deps_.sdwan.logger();
}
int64_t TLKCallManager::myUid() const {
  auto account = deps_.sdwan.loginManager().activeAccount();
  // Returns 0 when no account is active.
  return account ? account->vuid : 0;
}
double TLKCallManager::nowSeconds() const {
  return deps_.sdwan.runtime().clock().wallSeconds();
}
int64_t TLKCallManager::nowMs() const {
  return deps_.sdwan.runtime().clock().wallMs();
}

// ---- delegates

void TLKCallManager::addDelegate(const std::shared_ptr<TLKCallManagerDelegate>& delegate) {
  TLK_LOG(logger(), TLKLogLevelInfo, "addDelegate: %@", static_cast<const void*>(delegate.get()));
  std::lock_guard lock(delegatesMutex_);
  // Expired entries are pruned on each add. A delegate added twice is notified twice, because
  // entries are not deduplicated.
  std::erase_if(delegates_, [](const auto& d) { return d.expired(); });
  delegates_.push_back(delegate);
}

void TLKCallManager::removeDelegate(const std::shared_ptr<TLKCallManagerDelegate>& delegate) {
  TLK_LOG(logger(), TLKLogLevelInfo, "removeDelegate: %@", static_cast<const void*>(delegate.get()));
  std::lock_guard lock(delegatesMutex_);
  // Removes every entry for this delegate together with any expired ones.
  std::erase_if(delegates_, [&](const auto& d) { return d.expired() || d.lock() == delegate; });
}

std::vector<std::shared_ptr<TLKCallManagerDelegate>> TLKCallManager::delegates() {
  std::lock_guard lock(delegatesMutex_);
  std::vector<std::shared_ptr<TLKCallManagerDelegate>> live;
  for (const auto& d : delegates_) {
    if (auto strong = d.lock()) live.push_back(std::move(strong));
  }
  return live;
}

void TLKCallManager::notifyMain(std::function<void(TLKCallManagerDelegate&)> fn) {
  std::vector<std::weak_ptr<TLKCallManagerDelegate>> table;
  {
    std::lock_guard lock(delegatesMutex_);
    table = delegates_;
  }
  // One shared copy of fn serves all the posted tasks, instead of one copy per delegate.
  auto shared = std::make_shared<std::function<void(TLKCallManagerDelegate&)>>(std::move(fn));
  for (const auto& weak : table) {
    // Each delegate gets its own main-queue task and is locked only when that task runs, so a
    // delegate released in the meantime is skipped.
    deps_.sdwan.dispatch().runAsyncOnMainQueue([weak, shared] {
      if (auto d = weak.lock()) (*shared)(*d);
    });
  }
}

void TLKCallManager::notifySync(const std::function<void(TLKCallManagerDelegate&)>& fn) {
  // Runs on the caller's thread with strong references, so each delegate stays alive for the whole
  // loop.
  for (const auto& d : delegates()) fn(*d);
}

std::string TLKCallManager::requestNameOfCallerWithUid(int64_t uid) {
  for (const auto& d : delegates()) {
    // The first delegate with a non-empty answer wins. With none, the uid's decimal text is used:
    // uid 42 gives "42".
    if (auto name = d->nameOfCallerWithUid(uid); name && !name->empty()) return *name;
  }
  return format("%lld", uid);
}

std::string TLKCallManager::requestPhoneNumberOfCallerWithUid(int64_t uid) {
  for (const auto& d : delegates()) {
    if (auto number = d->phoneNumberOfCallerWithUid(uid); number && !number->empty()) return *number;
  }
  return format("%lld", uid);
}

std::string TLKCallManager::requestLocalizedStringOfKey(const std::string& key,
                                                        const std::string& defaultText) {
  for (const auto& d : delegates()) {
    // A delegate that returns the key itself is treated as having no translation.
    if (auto text = d->localizedStringOfKey(key); text && *text != key) return *text;
  }
  return defaultText;
}

// ---- queries

TLKCallInfo TLKCallManager::currentCallInfo() const {
  std::lock_guard lock(callMutex_);
  // Returns a copy taken under the lock, so callers can keep reading it while the serial queue
  // changes the original.
  return currentCallInfo_;
}

std::string TLKCallManager::currentCallState() const {
  std::lock_guard lock(callMutex_);
  auto state = machine_->currentState();
  // Returns an empty string when the machine has no current state.
  return state ? state->name() : std::string();
}

bool TLKCallManager::isInState(const char* state) const {
  std::lock_guard lock(callMutex_);
  auto current = machine_->currentState();
  return current && current->name() == state;
}

bool TLKCallManager::isCallkitActive() const {
  auto account = deps_.sdwan.loginManager().activeAccount();
  return account && account->ckEnable;
}

std::shared_ptr<TLKTransportSession> TLKCallManager::transportSession() const {
  std::lock_guard lock(callMutex_);
  return transportSession_;
}

int64_t TLKCallManager::callPreset() const {
  std::lock_guard lock(callMutex_);
  return callPreset_;
}

bool TLKCallManager::resetCallPreset(int64_t preset) {
  std::lock_guard lock(callMutex_);
  // 0 is refused outright. When the call locks a subType, for example 3, any preset above 3 is
  // refused.
  if (preset == 0) {
    TLK_LOG(logger(), TLKLogLevelError, "error call preset");
    return false;
  }
  if (currentCallInfo_.subType >= 1 && preset > currentCallInfo_.subType) {
    TLK_LOG(logger(), TLKLogLevelError, "set call preset error, can't above locked preset.");
    return false;
  }
  // The preset is stored before the range check, so a value such as 7 becomes the call preset
  // while the call returns false and the video engine is left unchanged.
  callPreset_ = preset;
  TLK_LOG(logger(), TLKLogLevelInfo, "setVideoPreset: %d", preset);
  // Call presets 1-6 as the video engine's presets (480p to 4K); others have none.
  static constexpr int64_t kVideoPresetOfCallPreset[] = {0, 4, 4, 5, 6, 7, 7};
  if (preset < 1 || preset > 6) return false;
  // Indexed by call preset: preset 3 selects video preset 5.
  if (deps_.videoEngine) deps_.videoEngine->setVideoPreset(kVideoPresetOfCallPreset[preset]);
  return true;
}

// ---- call operations

Dict TLKCallManager::relaysAndKeys() const {
  Dict d = Dict::object();
  const auto relays = deps_.sdwan.selectedUdpRelays();
  // With no selected relays the request carries neither "relays" nor "pubkeys".
  if (!relays.empty()) {
    d["relays"] = relays;
    const auto keys = deps_.sdwan.getPubkeyOfUdpRelays(relays);
    // Pubkeys are sent only when at least one is non-empty, and then the whole list is sent, empty
    // entries included.
    if (std::any_of(keys.begin(), keys.end(), [](const std::string& k) { return !k.empty(); }))
      d["pubkeys"] = keys;
  }
  return d;
}

void TLKCallManager::fireOnSerialQueue(std::string event, std::function<Dict(TLKCallManager&)> userInfo,
                                       const char* refusal, Completion completion) {
  // The user info is built inside the task, so the relays and preset are read on the serial queue
  // when the event fires. The task holds the manager strongly until it runs.
  deps_.sdwan.dispatch().runOnSerialQueue([self = shared_from_this(), event = std::move(event),
                                           userInfo = std::move(userInfo), refusal, completion] {
    TLKError error;
    const bool fired = self->fire(event, userInfo ? userInfo(*self) : Dict(), &error);
    // refusal is a format string with one %@ for the error text.
    if (!fired) TLK_LOG(self->logger(), TLKLogLevelWarning, refusal, TLKErrorText(error));
    // An empty optional means the event fired; otherwise the completion gets the machine's error.
    if (completion) completion(fired ? std::nullopt : std::optional<TLKError>(error));
  });
}

void TLKCallManager::callOneOne(int64_t uid, int64_t mediaType, const TLKCallOption&, Completion completion) {
  fireOnSerialQueue(
      TLKCallEventInvite,
      [uid, mediaType](TLKCallManager& m) {
        Dict info = m.relaysAndKeys();
        info["to"] = uid;
        info["media"] = mediaType;
        info["subType"] = m.callPreset();
        return info;
      },
      "fire event invite err:%@", std::move(completion));
}

void TLKCallManager::callMultiparty(std::vector<int64_t> uids, int64_t mediaType, const TLKCallOption&,
                                    Completion completion) {
  fireOnSerialQueue(
      TLKCallEventInvite,
      [uids = std::move(uids), mediaType](TLKCallManager& m) {
        Dict info = m.relaysAndKeys();
        // Multiparty requests are addressed to the server uid and name the callees in the body.
        info["to"] = TLKServerUid;
        info["callees"] = uidList(uids);
        info["media"] = mediaType;
        info["subType"] = m.callPreset();
        return info;
      },
      "fire event invite err:%@", std::move(completion));
}

void TLKCallManager::joinMultiparty(int64_t sessionId, int64_t mediaType, const TLKCallOption&,
                                    Completion completion) {
  fireOnSerialQueue(
      TLKCallEventInvite,
      [sessionId, mediaType](TLKCallManager& m) {
        Dict info = m.relaysAndKeys();
        info["to"] = TLKServerUid;
        info["sid"] = sessionId;
        info["media"] = mediaType;
        info["subType"] = m.callPreset();
        return info;
      },
      "fire event invite err:%@", std::move(completion));
}

void TLKCallManager::inviteMultiparty(std::optional<std::vector<int64_t>> uids, int64_t sessionId,
                                      Completion completion) {
  // A missing list sends nothing and never calls the completion.
  if (!uids) return;
  const Dict info{{"to", TLKServerUid}, {"sid", sessionId}, {"callees", uidList(*uids)}};
  fireOnSerialQueue(
      TLKCallEventInviteMember, [info](TLKCallManager&) { return info; }, "fire event invite err:%@",
      std::move(completion));
}

void TLKCallManager::kickMultiparty(std::optional<std::vector<int64_t>> uids, int64_t sessionId,
                                    Completion completion) {
  if (!uids) return;
  const Dict info{{"to", TLKServerUid}, {"sid", sessionId}, {"callees", uidList(*uids)}};
  fireOnSerialQueue(
      TLKCallEventKickMember, [info](TLKCallManager&) { return info; }, "fire event invite err:%@",
      std::move(completion));
}

void TLKCallManager::accept() {
  // The join is timed from the moment accept is requested, before the event fires on the serial
  // queue.
  deps_.quality.joinSessionStart(nowMs());
  fireOnSerialQueue(TLKCallEventAccept, {}, "fire event accept err:%@");
}

void TLKCallManager::reject() {
  fireOnSerialQueue(TLKCallEventReject, {}, "fire event reject err:%@");
}

void TLKCallManager::cancel() {
  fireOnSerialQueue(TLKCallEventCancel, {}, "fire event cancel err:%@");
}

namespace {
Dict endRequest(int64_t code, int64_t uid) {
  // For example, endRequest(1100, 7) gives {"reason": {"code": 1100, "uid": 7}}.
  return Dict{{"reason", {{"code", code}, {"uid", uid}}}};
}
}  // namespace

void TLKCallManager::hangup() {
  endThroughScreen(endRequest(1100, myUid()));
}

void TLKCallManager::hangupByServer() {
  int64_t peer;
  {
    std::lock_guard lock(callMutex_);
    peer = currentCallInfo_.peer;
  }
  // This reason names the peer, not the local user, as the ending side.
  endThroughScreen(endRequest(1009, peer));
}

void TLKCallManager::hangupWithTimeoutConnect() {
  endThroughScreen(endRequest(1105, myUid()));
}

void TLKCallManager::hangupAndCloseSession() {
  Dict request = endRequest(1100, myUid());
  // This variant always fires "end" directly and never goes through the call screen.
  request["closeSession"] = true;
  fireOnSerialQueue(
      TLKCallEventEnd, [request](TLKCallManager&) { return request; }, "fire event hangup err:%@");
}

// With the call screen in use the screen ends the call and its report fires "end" with this request.
// When it shows no call there is nothing to wait for: the end fires at once.
void TLKCallManager::endThroughScreen(Dict request) {
  // The code is always present, because every caller builds the request with endRequest.
  const int64_t code = *dict::getInt64(request["reason"], "code");
  const char* refusal = code == 1009   ? "fire event hangupByServer err:%@"
                        : code == 1105 ? "fire event hangupWithTimeoutConnect err:%@"
                                       : "fire event hangup err:%@";
  // The end goes through the screen only when the account enables it, a bridge exists and the
  // bridge holds a current uuid.
  if (isCallkitActive() && deps_.callKit && deps_.callKit->currentUUID()) {
    {
      std::lock_guard lock(callMutex_);
      // Stored so the screen's End report can fire it later; a second hangup before then
      // overwrites it.
      screenEndRequest_ = request;
    }
    deps_.callKit->endCall();
    return;
  }
  fireOnSerialQueue(
      TLKCallEventEnd, [request](TLKCallManager&) { return request; }, refusal);
}

void TLKCallManager::sendCustomSignal(const TLKCustomSignal& signal) {
  TLKSignalPacket packet = signal.packetOfCustomSignal();
  TLK_LOG(logger(), TLKLogLevelInfo, "sendCustomSignal: %@", packet.toString());
  deps_.sdwan.signalManager().sendCustomSignal(std::move(packet), signal.to());
}

void TLKCallManager::requestRecord(int type) {
  // Types 0 to 2 are the only ones accepted; any other type is logged and dropped.
  if (type < 0 || type > 2) {
    TLK_LOG(logger(), TLKLogLevelWarning, "requestRecord: unknown type %d", type);
    return;
  }
  // A locked copy of the call info is used, so the signal is built without holding callMutex_.
  TLKCallInfo call = currentCallInfo();
  sendCallSignal(extensionOpSignal(call, static_cast<TLKCallRecordType>(type)));
}

void TLKCallManager::sendCallSignal(const TLKCallSignal& signal) {
  deps_.sdwan.signalManager().sendSignal(signal.packetOfCallSignal());
}

// ---- login manager

void TLKCallManager::onLoginFailed(int32_t) {
  // Any non-idle state ends as a local hangup, which goes through the call screen when the screen
  // is active.
  if (!isInState(TLKCallStateIdle)) hangup();
}
void TLKCallManager::onLogout() {
  if (!isInState(TLKCallStateIdle)) hangup();
}
void TLKCallManager::onKick(int32_t) {
  if (!isInState(TLKCallStateIdle)) hangup();
}

// ---- transport session

void TLKCallManager::onEvent(TLKTransportSession&, int32_t event, int64_t uid) {
  // Every media event reaches the delegates first, including events about the local user.
  for (const auto& d : delegates()) {
    d->onCallEvent(event, uid);
    TLK_LOG(logger(), TLKLogLevelInfo, "onCallEvent:%d from:%lld", event, uid);
  }
  // Quality tracking covers remote members only.
  if (uid == myUid()) return;
  const int64_t now = nowMs();
  auto& q = deps_.quality;
  // Each stall collection is on while the member's medium plays.
  switch (event) {
    case TLKTransportEventVideoOn:
    case TLKTransportEventVideoExpected:
      q.setEnable(TLKQMedia::Video, true, uid, now);
      break;
    case TLKTransportEventAudioOn:
      q.setEnable(TLKQMedia::Audio, true, uid, now);
      break;
    case TLKTransportEventVideoStopped:
      q.setEnable(TLKQMedia::Video, false, uid, now);
      // VideoStopped and AudioOff also pass true to startVideo or startAudio for the member;
      // VideoOff only disables collection.
      q.startVideo(true, now, uid);
      break;
    case TLKTransportEventAudioOff:
      q.setEnable(TLKQMedia::Audio, false, uid, now);
      q.startAudio(true, now, uid);
      break;
    case TLKTransportEventVideoOff:
      q.setEnable(TLKQMedia::Video, false, uid, now);
      break;
    // Any other code reaches the delegates only and leaves the quality report unchanged.
    default:
      break;
  }
}

}  // namespace tlk
