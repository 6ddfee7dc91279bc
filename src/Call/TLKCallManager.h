#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Call/StateMachine/TLKError.h"
#include "Call/TLKCallInfo.h"
#include "Call/TLKCallKit.h"
#include "Call/TLKCallOption.h"
#include "Call/TLKCallSignal.h"
#include "Call/TLKCheckCustomSignalLost.h"
#include "Platform/System/ApplicationState.h"
#include "Runtime/Queue.h"
#include "Transport/TLKLoginManager.h"
#include "Transport/TLKSignalManager.h"
#include "Transport/TLKTransportSession.h"

namespace tlk {

class LocalNotifications;
class NotificationCenter;
class TLKCallManagerDelegate;
struct TLKCondition;
class TLKCallQualityMgr;
class TLKCustomSignal;
class TLKMediaBinding;
class TLKSdwan;
class TLKStateMachine;
class TLKTransition;

// The application's single entry to calls: owns the call state machine and the current call, takes
// in signals, drives the system call screen and the media binding, and reports to its delegates.
class TLKCallManager final : public TLKSignalHandlerProtocol,
                             public TLKLoginManagerDelegate,
                             public TLKCallKitDelegate,
                             public TLKTransportSessionDelegate,
                             public std::enable_shared_from_this<TLKCallManager> {
 public:
  using Completion = std::function<void(const std::optional<TLKError>&)>;

  struct Dependencies {
    TLKSdwan& sdwan;
    NotificationCenter& notifications;
    std::shared_ptr<TLKCallKit> callKit;
    LocalNotifications& localNotifications;
    ApplicationState& applicationState;
    TLKCallQualityMgr& quality;
    std::shared_ptr<TLKMediaBinding> media;
  };

  static std::shared_ptr<TLKCallManager> create(Dependencies deps);
  ~TLKCallManager() override;

  // Call operations: each runs on the transport service's serial queue.
  void callOneOne(int64_t uid, int64_t mediaType, const TLKCallOption& option, Completion completion = {});
  void callMultiparty(std::vector<int64_t> uids, int64_t mediaType, const TLKCallOption& option,
                      Completion completion = {});
  void joinMultiparty(int64_t sessionId, int64_t mediaType, const TLKCallOption& option,
                      Completion completion = {});
  void inviteMultiparty(std::optional<std::vector<int64_t>> uids, int64_t sessionId,
                        Completion completion = {});
  void kickMultiparty(std::optional<std::vector<int64_t>> uids, int64_t sessionId,
                      Completion completion = {});
  void accept();
  void reject();
  void cancel();
  void hangup();
  void hangupByServer();
  void hangupWithTimeoutConnect();
  void hangupAndCloseSession();
  void sendCustomSignal(const TLKCustomSignal& signal);
  void requestRecord(int type);

  // Queries.
  TLKCallInfo currentCallInfo() const;
  std::string currentCallState() const;
  bool isCallkitActive() const;
  int64_t callPreset() const;
  bool resetCallPreset(int64_t preset);
  std::shared_ptr<TLKTransportSession> transportSession() const;

  void addDelegate(const std::shared_ptr<TLKCallManagerDelegate>& delegate);
  void removeDelegate(const std::shared_ptr<TLKCallManagerDelegate>& delegate);

  std::string requestNameOfCallerWithUid(int64_t uid);
  std::string requestPhoneNumberOfCallerWithUid(int64_t uid);
  std::string requestLocalizedStringOfKey(const std::string& key, const std::string& defaultText);
  void updateLocalizedString();
  void setCallkitRingtone(std::string ringtone);
  void updateCallkitCallerName(std::string name);

  // Notification responses forwarded by the application; true when the framework handled it.
  bool willPresentNotification(const Dict& userInfo);
  bool didReceiveNotificationResponse(const std::string& actionIdentifier, std::function<void()> completion);

  // Signal intake (TLKSignalHandlerProtocol).
  void onReceivedSignalPacket(std::shared_ptr<TLKSignalPacket> packet) override;
  // A call signal of the current call that could not be delivered ends the step it belonged to, as
  // that step's timeout would.
  void onSignalPacketFailed(std::shared_ptr<TLKSignalPacket> packet) override;

  // Login manager.
  void onLoginFailed(int32_t code) override;
  void onLogout() override;
  void onKick(int32_t reason) override;

  // System call screen.
  void callDidStart() override;
  void callDidAnswer() override;
  void callDidHold(bool held) override;
  void callDidEnd() override;
  void callSetMute(bool muted) override;
  void failedEndCallAction(const std::string& error) override;
  void didActivateAudioSession() override;
  void didDeactivateAudioSession() override;

  // Transport session.
  void onEvent(TLKTransportSession& session, int32_t event, int64_t uid) override;

 private:
  explicit TLKCallManager(Dependencies deps);
  void init();

  // Flow (state machine and its callbacks).
  void setupStateMachine();
  bool fire(const std::string& event, Dict userInfo, TLKError* error = nullptr);
  bool isInState(const char* state) const;
  void onIdleWillExit();
  void onIdleDidEnter(bool byTransition);
  void onSetupWillEnter();
  void onCallingDidEnter();
  void onCallingWillExit(bool toInCall);
  void onCalledDidEnter();
  void onCalledWillExit(bool toInCall);
  void onInCallWillEnter();
  void onInCallWillExit();
  // Opens the call's session and starts the engines on it, once per call; records the session's
  // start in the report.
  void startCallMedia();

  // In-call monitor (main queue).
  void startMonitor();
  void stopMonitor();
  void monitorTick(uint64_t generation);
  void sendSyncSignal(const TLKCallInfo& call, TLKTransportSession& session);
  void checkSilence(int mode, int64_t now, int64_t lastReceiveMs, int64_t lastContentMs,
                    double lastSignalSeconds);
  void recordTraffic(const TLKTransportStatistics& stats);
  void onInviteWillFire(const Dict& userInfo);
  void onInviteDidFire();
  void onRecvSidCreated(const Dict& userInfo);
  void onRecvInviteWillFire(const Dict& userInfo);
  void onEndWillFire(const Dict& userInfo);
  void onRecvMemberState(const Dict& userInfo);
  void sendCallSignal(const TLKCallSignal& signal);
  void callingTimeout();
  void calledTimeout();
  void applyRelayKeys(const Dict& userInfo);
  // Fills the current report's condition section on the quality queue.
  void recordCondition(std::function<void(TLKCondition&)> fill);

  // Intake.
  void receiveCallSignal(const std::shared_ptr<TLKSignalPacket>& packet);
  void receiveCustomSignal(const std::shared_ptr<TLKSignalPacket>& packet);
  bool rememberUUID(const std::string& uuid);
  bool expired(int64_t timestamp, uint32_t ttl) const;
  bool fromPeer(const TLKCallSignal& signal) const;
  // Fires now and logs a refusal with `refusal`.
  void fireLogged(const std::string& event, Dict userInfo, const char* refusal);
  // Fires on the serial queue with the user info built there; a refusal is logged and handed to the
  // completion.
  void fireOnSerialQueue(std::string event, std::function<Dict(TLKCallManager&)> userInfo,
                         const char* refusal, Completion completion = {});
  void fireScreenEnd(bool fromScreen);

  // Call screen and notifications.
  void endThroughScreen(Dict endRequest);
  void presentIncomingCall(const std::string& title, uint16_t source, int64_t sessionId);
  void removeAllNotificationsWithId(const std::string& identifier);
  void endBackgroundTask();

  // Delegates.
  void notifyMain(std::function<void(TLKCallManagerDelegate&)> fn);
  void notifySync(const std::function<void(TLKCallManagerDelegate&)>& fn);
  std::vector<std::shared_ptr<TLKCallManagerDelegate>> delegates();

  Dict relaysAndKeys() const;
  TLKLogger& logger() const;
  int64_t myUid() const;
  double nowSeconds() const;
  int64_t nowMs() const;

  Dependencies deps_;
  std::shared_ptr<TLKStateMachine> machine_;
  // Held through every firing and around every access to the call from other queues. Taken before
  // the machine's own lock, never after it.
  mutable std::recursive_mutex callMutex_;
  TLKCallInfo currentCallInfo_;
  std::shared_ptr<TLKTransportSession> transportSession_;
  TLKCheckCustomSignalLost checkCustomSignalLost_;

  std::mutex delegatesMutex_;
  std::vector<std::weak_ptr<TLKCallManagerDelegate>> delegates_;

  int64_t callPreset_ = 4;
  int32_t pendingSound_ = 0;
  bool isCallkitAudioSessionActived_ = false;
  std::optional<int64_t> curIndexInCall_;
  bool isRecording_ = false;
  bool isLocStringInited_ = false;
  std::string locNotiAccept_, locNotiReject_, locNotiAudio_, locNotiVideo_, locNotiGroupAudio_,
      locNotiGroupVideo_;
  double lastTimeRecvSignal_ = 0;
  std::deque<std::string> recentUUIDs_;
  std::set<std::string> recentUUIDSet_;
  ApplicationState::TaskId backgroundTaskId_ = ApplicationState::kInvalidTask;
  // The end the application asked the call screen for, fired when the screen reports it.
  std::optional<Dict> screenEndRequest_;
  bool endFromScreen_ = false;
  TimerHandle callingTimer_, calledTimer_;
  TimerHandle monitorTimer_;
  // Tells the ticks of the current call from those of a call that ended (changed under callMutex_).
  uint64_t monitorGeneration_ = 0;
  int64_t inCallSinceMs_ = 0;
  // Ticks of every call of this manager, never reset: the 5- and 10-tick rules keep their phase
  // from one call to the next.
  int32_t tickCount_ = 0;
};

}  // namespace tlk
