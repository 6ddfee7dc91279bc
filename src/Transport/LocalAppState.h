#pragma once

namespace tlk {

// What the application tells a transport session of itself, and what the other members learn of it.
struct LocalAppState {
  bool muted = false, interrupted = false, audioInterrupted = false, foreground = true, cameraOn = false;

  // Sound stops while muted or interrupted; pictures while the camera is off, the application is in
  // the background, or interrupted.
  bool soundMuted() const { return muted || interrupted || audioInterrupted; }
  bool cameraShown() const { return cameraOn && foreground && !interrupted; }
};

}  // namespace tlk
