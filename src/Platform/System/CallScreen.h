#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tlk {

class Queue;

// The system call screen: a provider that reports calls to the system and a controller that asks it
// for actions. Platform code; errors are plain descriptions.
using CallScreenError = std::optional<std::string>;
using CallScreenCompletion = std::function<void(const CallScreenError&)>;

enum class CallHandleType : int { Generic = 1, PhoneNumber = 2 };

struct CallScreenConfiguration {
  std::string localizedName;
  bool supportsVideo = false;
  int maximumCallGroups = 1;
  int maximumCallsPerCallGroup = 1;
  std::vector<CallHandleType> supportedHandleTypes;
  std::vector<uint8_t> iconTemplateImageData;
  std::string ringtoneSound;
};

struct CallUpdate {
  std::optional<std::string> remoteHandle;  // phone-number handle text
  std::optional<std::string> localizedCallerName;
  bool hasVideo = false;
  bool supportsGrouping = false, supportsUngrouping = false, supportsHolding = false, supportsDTMF = false;
};

enum class CallActionKind { Start, Answer, End, SetHeld, SetMuted, SetGroup, PlayDTMF };

struct CallAction {
  CallActionKind kind;
  std::string callUUID;
  std::string handle;  // start only
  bool hasVideo = false;
  bool flag = false;  // held or muted
};

// Callbacks of the provider, on the queue given with the delegate. `perform` callbacks fulfil their
// action by returning.
class CallScreenDelegate {
 public:
  virtual ~CallScreenDelegate() = default;
  virtual void providerDidReset() {}
  virtual void performAction(const CallAction&) {}
  virtual void timedOutPerformingAction(const CallAction&) {}
  virtual void didActivateAudioSession() {}
  virtual void didDeactivateAudioSession() {}
};

class CallScreen {
 public:
  virtual ~CallScreen() = default;

  virtual void setConfiguration(const CallScreenConfiguration& configuration) = 0;
  virtual void setDelegate(std::weak_ptr<CallScreenDelegate> delegate, Queue& callbackQueue) = 0;

  // Provider side.
  virtual void reportNewIncomingCall(const std::string& uuid, const CallUpdate& update,
                                     CallScreenCompletion completion) = 0;
  virtual void reportCallUpdated(const std::string& uuid, const CallUpdate& update) = 0;
  virtual void reportOutgoingCallStartedConnecting(const std::string& uuid) = 0;
  virtual void reportOutgoingCallConnected(const std::string& uuid) = 0;
  virtual void reportCallEnded(const std::string& uuid, int reason) = 0;

  // Controller side.
  virtual void requestTransaction(const std::vector<CallAction>& actions,
                                  CallScreenCompletion completion) = 0;
};

}  // namespace tlk
