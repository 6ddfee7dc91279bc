/*
 * Declares the call-screen bridge and the interface it reports to. TLKCallKit can only be built
 * through create and lives in a shared_ptr, so its completions can hold weak references to it. It
 * forwards the screen's actions and audio-session changes to a TLKCallKitDelegate, whose methods
 * all have empty defaults, so a listener overrides only the ones it needs.
 */
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/System/CallScreen.h"

namespace tlk {

class Queue;
class TLKLogger;

// What the call manager hears from the system call screen.
class TLKCallKitDelegate {
 public:
  virtual ~TLKCallKitDelegate() = default;
  // Called when the screen performs a Start action; callDidAnswer, callDidHold and callDidEnd
  // match the Answer, SetHeld and End actions.
  virtual void callDidStart() {}
  virtual void callDidAnswer() {}
  virtual void callDidHold(bool /*held*/) {}
  virtual void callDidEnd() {}
  virtual void callSetMute(bool /*muted*/) {}
  // Each failure hook carries the screen's error text and fires from the completion of the
  // matching request.
  virtual void failedStartCallAction(const std::string& /*error*/) {}
  virtual void failedReportIncomingCall(const std::string& /*error*/) {}
  virtual void failedHoldCallAction(const std::string& /*error*/) {}
  virtual void failedEndCallAction(const std::string& /*error*/) {}
  virtual void didActivateAudioSession() {}
  virtual void didDeactivateAudioSession() {}
};

// The bridge to the system call screen: reports calls, asks for actions, and turns the screen's
// callbacks (on the main queue) into delegate calls.
class TLKCallKit final : public CallScreenDelegate, public std::enable_shared_from_this<TLKCallKit> {
 public:
  // `applicationName` is the screen's localized name.
  static std::shared_ptr<TLKCallKit> create(std::shared_ptr<CallScreen> screen, Queue& mainQueue,
                                            TLKLogger& logger, std::string applicationName);

  // Held weakly, so the bridge never keeps its delegate alive.
  void setDelegate(std::weak_ptr<TLKCallKitDelegate> delegate);
  void setIconTemplateImageData(std::vector<uint8_t> data);
  void setRingtone(std::string ringtone);
  std::string ringtone() const;

  // The uuid becomes currentUUID only once the screen accepts the report.
  void reportIncomingCallForUUID(const std::string& uuid, const std::string& phoneNumber, bool hasVideo);
  void startCallWithUUID(const std::string& uuid, const std::string& phoneNumber, bool hasVideo);
  void reportOutgoingCallConnecting();
  void reportOutgoingCallConnected();
  void reportEndCallForReason(long reason);
  void endCall();
  void holdCall(bool held);
  // Public so callers can send their own actions; any error is logged before completion runs.
  void requestTransaction(const std::vector<CallAction>& actions, CallScreenCompletion completion);
  void updateCallerName(std::optional<std::string> name);
  // Set only after the screen accepts a report or start; empty between calls and after an end.
  std::optional<std::string> currentUUID() const;
  std::optional<std::string> callerName() const;

  // CallScreenDelegate
  void providerDidReset() override;
  void performAction(const CallAction& action) override;
  void timedOutPerformingAction(const CallAction& action) override;
  void didActivateAudioSession() override;
  void didDeactivateAudioSession() override;

 private:
  // Private so that every instance is owned by the shared_ptr from create.
  TLKCallKit(std::shared_ptr<CallScreen> screen, TLKLogger& logger, std::string applicationName);
  void applyConfiguration();
  std::shared_ptr<TLKCallKitDelegate> delegate() const;

  std::shared_ptr<CallScreen> screen_;
  TLKLogger& logger_;
  const std::string applicationName_;
  // Guards the delegate, icon, ringtone, callId_ and callerName_; calls to the screen are made
  // outside it.
  mutable std::mutex mutex_;
  std::weak_ptr<TLKCallKitDelegate> delegate_;
  std::vector<uint8_t> iconTemplateImageData_;
  std::string ringtone_;
  std::optional<std::string> callId_;
  std::optional<std::string> callerName_;
};

}  // namespace tlk
