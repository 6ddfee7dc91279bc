#pragma once

#include <mutex>

#include "Transport/LocalAppState.h"
#include "Transport/TLKTransportSessionDelegates.h"

namespace tlk {

// A session that keeps what the application tells of itself and tells the other members after each
// change; each back end says how (`sendAppState`).
class TLKTransportSessionWithAppState : public TLKTransportSessionWithDelegates {
 public:
  void setAppMuted(bool muted) override { setApp(&LocalAppState::muted, muted); }
  void setAppInterrupted(bool interrupted) override { setApp(&LocalAppState::interrupted, interrupted); }
  void setAppAudioInterrupted(bool interrupted) override {
    setApp(&LocalAppState::audioInterrupted, interrupted);
  }
  void setAppForeground(bool foreground) override { setApp(&LocalAppState::foreground, foreground); }
  void setAppCameraOn(bool on) override { setApp(&LocalAppState::cameraOn, on); }

 protected:
  // What the other members learn: whether the sound stopped, whether the camera shows.
  struct AppSignal {
    bool muted = false, cameraOn = false;
  };
  AppSignal appSignal() const {
    std::lock_guard lock(appMutex_);
    return {app_.soundMuted(), app_.cameraShown()};
  }
  virtual void sendAppState() = 0;

 private:
  void setApp(bool LocalAppState::*flag, bool value) {
    {
      std::lock_guard lock(appMutex_);
      app_.*flag = value;
    }
    sendAppState();
  }

  mutable std::mutex appMutex_;
  LocalAppState app_;
};

}  // namespace tlk
