#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/System/CallScreen.h"

namespace tlk {

// A call screen without a screen: it records every report and request, performs requested actions
// the way the system would (calling back the delegate), and lets a test play the user (answer, end,
// hold, mute) or the system (activate or deactivate audio, fail the next request).
class HeadlessCallScreen final : public CallScreen {
 public:
  struct Report {
    std::string what;  // "incoming", "updated", "connecting", "connected", "ended"
    std::string uuid;
    CallUpdate update;
    int reason = 0;
  };

  void setConfiguration(const CallScreenConfiguration& configuration) override;
  void setDelegate(std::weak_ptr<CallScreenDelegate> delegate, Queue& callbackQueue) override;
  void reportNewIncomingCall(const std::string& uuid, const CallUpdate& update,
                             CallScreenCompletion completion) override;
  void reportCallUpdated(const std::string& uuid, const CallUpdate& update) override;
  void reportOutgoingCallStartedConnecting(const std::string& uuid) override;
  void reportOutgoingCallConnected(const std::string& uuid) override;
  void reportCallEnded(const std::string& uuid, int reason) override;
  void requestTransaction(const std::vector<CallAction>& actions, CallScreenCompletion completion) override;

  // The user and the system.
  void userAnswers(const std::string& uuid);
  void userEnds(const std::string& uuid);
  void userHolds(const std::string& uuid, bool held);
  void userMutes(const std::string& uuid, bool muted);
  void activateAudio();
  void deactivateAudio();
  void reset();
  // The next report or request fails with this description.
  void failNext(std::string error);

  CallScreenConfiguration configuration() const;
  std::vector<Report> reports() const;
  std::vector<CallAction> requestedActions() const;

 private:
  void callBack(std::function<void(CallScreenDelegate&)> fn);
  CallScreenError takeFailure();

  mutable std::mutex mutex_;
  CallScreenConfiguration configuration_;
  std::weak_ptr<CallScreenDelegate> delegate_;
  Queue* queue_ = nullptr;
  std::vector<Report> reports_;
  std::vector<CallAction> requested_;
  std::deque<std::string> failures_;
};

}  // namespace tlk
