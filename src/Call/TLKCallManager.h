#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "Audio/TLKAudioEngineDelegate.h"
#include "Call/StateMachine/TLKError.h"
#include "Call/TLKCallInfo.h"
#include "Call/TLKCallKit.h"
#include "Call/TLKCallOption.h"
#include "Call/TLKCallSetting.h"
#include "Call/TLKCallSignal.h"
#include "Call/TLKCheckCustomSignalLost.h"
#include "Data/TLKDataEngineDelegate.h"
#include "External/TLKQuadrilateral.h"
#include "Platform/System/ApplicationState.h"
#include "Runtime/Queue.h"
#include "Transport/TLKLoginManager.h"
#include "Transport/TLKSignalManager.h"
#include "Transport/TLKTransportSession.h"
#include "Video/TLKVideoEngineDelegate.h"

namespace tlk {

struct AudioStreamBasicDescription;
class LocalNotifications;
class NotificationCenter;
class TLKCallManagerDelegate;
struct TLKCondition;
class TLKCallQualityMgr;
class TLKCustomSignal;
class TLKMediaBinding;
class TLKAudioEngine;
class TLKDataEngine;
class TLKSdwan;
class TLKStateMachine;
class TLKVideoEngine;
class TLKTransition;
namespace ui {
class Image;
}

// The application's single entry to calls: owns the call state machine and the current call, takes
// in signals, drives the system call screen and the media binding, and reports to its delegates.
class TLKCallManager final : public TLKCallSetting,
                             public TLKSignalHandlerProtocol,
                             public TLKLoginManagerDelegate,
                             public TLKCallKitDelegate,
                             public TLKTransportSessionDelegate,
                             public TLKAudioEngineDelegate,
                             public TLKVideoEngineDelegate,
                             public TLKDataEngineDelegate,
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
    // The engines the settings and forwards reach; an absent engine ignores them and answers 0.
    std::shared_ptr<TLKAudioEngine> audioEngine = {};
    std::shared_ptr<TLKVideoEngine> videoEngine = {};
    std::shared_ptr<TLKDataEngine> dataEngine = {};
  };

  static std::shared_ptr<TLKCallManager> create(Dependencies deps);
  // The call manager of the process's default client (TLKit::sharedSDK, which defines this).
  static TLKCallManager& sharedInstance();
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

  // The application's own messages on the call's data channel, to every other member or to one;
  // refused (nothing sent) when larger than the channel carries.
  std::optional<TLKError> sendAppCommand(std::span<const uint8_t> data);
  std::optional<TLKError> sendAppCommand(std::span<const uint8_t> data, int64_t to);
  std::optional<TLKError> sendAppData(std::span<const uint8_t> data);
  std::optional<TLKError> sendAppData(std::span<const uint8_t> data, int64_t to);

  // Audio forwards; each answers the audio engine's result.
  int32_t createExternalAudioTrack(const AudioStreamBasicDescription& format);
  int32_t destroyExternalAudioTrack(int32_t trackId);
  int32_t mixExternalAudio(std::span<const uint8_t> pcm, int32_t trackId);
  int32_t setExternalAudioVolume(float volume, int32_t trackId);
  void setAudioRecorderEnabled(bool enabled);
  void setAudioAcceptList(std::optional<std::vector<int64_t>> uids);

  // Video forwards: each member's mirror state, shared with every member of the call.
  bool isMirrorHorizontalUid(int64_t uid) const;
  bool isMirrorVerticalUid(int64_t uid) const;
  void setMirrorHorizontal(bool mirror, int64_t uid);
  void setMirrorVertical(bool mirror, int64_t uid);
  void confirmVideoTransformUid(int64_t uid);
  void cancelVideoTransformUid(int64_t uid);
  void resetVideoTransformUid(int64_t uid);
  // Perspective correction of a member's filmed document, corners in view coordinates (see
  // TLKVideoEngine); without a video engine nothing is found and nothing changes.
  bool getBaseRect(TLKQuadrilateral& corners, int64_t uid, bool autoDetection);
  void setBaseRect(const TLKQuadrilateral& corners, int64_t uid);
  void getPerspectiveRect(TLKQuadrilateral& corners, int64_t uid) const;
  void setPerspectiveRect(const TLKQuadrilateral& corners, int64_t uid);
  void autoPerspectiveTransform(int64_t uid);

  // Settings (TLKCallSetting).
  void setCameraPosition(int64_t position) override;
  int64_t cameraPosition() const override;
  void setVideoMaxBitrate(uint32_t kbps) override;
  uint32_t videoMaxBitrate() const override;
  void setBandwidthUpperLimit(uint32_t kbps) override;
  uint32_t bandwidthUpperLimit() const override;
  void setVideoFramerate(int32_t framesPerSecond) override;
  int32_t videoFramerate() const override;
  void setAudioQuality(int32_t quality) override;
  int32_t audioQuality() const override;
  void setAudioSampleRate(int32_t rate) override;
  int32_t audioSampleRate() const override;
  void setSpeaker(bool on) override;
  bool isSpeakerOn() const override;
  void setMute(bool muted) override;
  bool isMuted() const override;
  void setCameraOn(bool on) override;
  bool isCameraOn() const override;
  void setDenoiseLevel(int32_t level) override;
  int32_t denoiseLevel() const override;
  void setMaxAudioMixingNumber(int32_t number) override;
  int32_t maxAudioMixingNumber() const override;
  void setVideoCodecH264Preferred(bool preferred) override;
  bool isH264Preferred() const override;
  void setP2pEnabledRatio(int32_t ratio) override;
  int32_t p2pEnabledRatio() const override;
  void setGreenCurtain(bool on) override;
  bool isGreenCurtainOn() const override;
  // The picture that replaces the local background while the green curtain is on; null clears it.
  void setGreenCurtainBackground(const std::shared_ptr<const ui::Image>& image);
  void setAlterAECEnabled(bool enabled) override;
  bool alterAECEnabled() const override;
  void setAudioPreferredMode(int32_t mode);
  void setVideoPreferredMode(int32_t mode);
  void setCallkitIcon(std::vector<uint8_t> imageData);
  void setTransportationEncryptionEnabled(bool enabled);
  bool isTransportationEncryptionEnabled() const;
  // Treats this device as low end (video limited to 480p, lighter audio processing).
  void setForceLowEnd(bool lowEnd);

  // Queries.
  TLKCallInfo currentCallInfo() const;
  std::string currentCallState() const;
  bool isCallkitActive() const override;
  int64_t callPreset() const override;
  // Stores the preset and gives the video engine its video preset; false when refused or when the
  // preset has no video preset.
  bool resetCallPreset(int64_t preset);
  // The call's transport figures for one member; all 0 outside a call.
  std::array<int32_t, 7> networkInfo(int64_t uid) const;
  std::shared_ptr<TLKTransportSession> transportSession() const;

  void addDelegate(const std::shared_ptr<TLKCallManagerDelegate>& delegate);
  void removeDelegate(const std::shared_ptr<TLKCallManagerDelegate>& delegate);

  std::string requestNameOfCallerWithUid(int64_t uid);
  std::string requestPhoneNumberOfCallerWithUid(int64_t uid);
  std::string requestLocalizedStringOfKey(const std::string& key, const std::string& defaultText);
  void updateLocalizedString();
  void setCallkitRingtone(std::string ringtone);
  void updateCallkitCallerName(std::string name);

  // Push payloads: a "signal" in them is taken in as if it came from the server. The completion gets
  // the fetch result (0, new data) 30 s later.
  void didReceiveRemoteNotification(const Dict& payload, std::function<void(int32_t)> completion);
  void didFinishLaunchingWithRemoteNotification(const Dict& payload);

  // Notification responses forwarded by the application; true when the framework handled it.
  // `completion` gets the presentation options: none, since the framework shows calls itself.
  bool willPresentNotification(const Dict& userInfo, const std::function<void(uint32_t)>& completion);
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

  // Engines: passed on to the delegates on the calling thread.
  void onAudioVolume(int32_t volume, int64_t uid) override;
  void onAudioVolumeOfSelf(int32_t volume) override;
  void onAudioRecorderData(std::span<const uint8_t> data) override;
  void onLocalVideoFrameReady(const std::shared_ptr<codec::PixelBuffer>& picture,
                              const TLKVideoFrameContext& context) override;
  void onRemoteVideoFrameReady(const std::shared_ptr<codec::PixelBuffer>& picture,
                               const TLKVideoFrameContext& context, int64_t from) override;
  void onStopAcceptVideo(bool stopped) override;
  void onDataReceived(std::span<const uint8_t> data, const TLKDataFrameContext& context,
                      int64_t from) override;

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
  std::optional<TLKError> sendToDataChannel(std::span<const uint8_t> data, uint8_t type,
                                            std::optional<int64_t> to);
  // Takes in a push payload's "signal" on the serial queue; false when there is none.
  bool takeInPushedSignal(const Dict& payload);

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
