/*
 * Holds the session's state under one mutex and posts its notifications through the given centre.
 * Each settable call first takes any failure armed by failNext() for its operation and returns
 * that error without touching state. Changes that alter the route (a new category, a new override,
 * headphones, Bluetooth) post a route-change notification carrying a reason, after the lock is
 * released. Volume observers are copied under the lock and called after it.
 */
#include "Platform/Audio/AudioSession.h"

#include "Runtime/Dict.h"
#include "Runtime/NotificationCenter.h"

namespace tlk {

const char* audioPortTypeName(AudioPortType type) {
  switch (type) {
    case AudioPortType::BuiltInReceiver:
      return "BuiltInReceiver";
    case AudioPortType::BuiltInSpeaker:
      return "BuiltInSpeaker";
    case AudioPortType::BuiltInMic:
      return "BuiltInMic";
    case AudioPortType::Headphones:
      return "Headphones";
    case AudioPortType::HeadsetMic:
      return "HeadsetMic";
    case AudioPortType::BluetoothA2DP:
      // The A2DP port's name differs from its enumerator, as it stands.
      return "BluetoothA2DPOutput";
    case AudioPortType::BluetoothHFP:
      return "BluetoothHFP";
    case AudioPortType::BluetoothLE:
      return "BluetoothLE";
  }
  // Reached only for a value outside the enumerators.
  return "Unknown";
}

std::string describeNames(const std::vector<std::string>& names) {
  std::string text = "(";
  // Every name but the first gets a separator; an empty list gives "()".
  for (size_t i = 0; i < names.size(); ++i) text += (i ? ", " : "") + names[i];
  return text + ")";
}

std::string describePorts(const std::vector<AudioPortType>& ports) {
  std::vector<std::string> names;
  for (AudioPortType port : ports) names.emplace_back(audioPortTypeName(port));
  return describeNames(names);
}

// A failure is one-shot: it is erased when taken, so the next call of that operation runs
// normally.
AudioSessionError AudioSession::takeFailure(Operation operation) {
  std::lock_guard lock(mutex_);
  auto found = failures_.find(operation);
  if (found == failures_.end()) return std::nullopt;
  std::string error = std::move(found->second);
  failures_.erase(found);
  return error;
}

void AudioSession::failNext(Operation operation, std::string error) {
  std::lock_guard lock(mutex_);
  // Only one failure is kept per operation; arming it again replaces the pending text.
  failures_[operation] = std::move(error);
}

AudioSessionError AudioSession::setCategory(const std::string& category, const std::string& mode,
                                            uint32_t options) {
  if (auto error = takeFailure(Operation::SetCategory)) return error;
  bool changed;
  {
    std::lock_guard lock(mutex_);
    // Only the category is compared, so changing the mode or options alone posts nothing.
    changed = category_ != category;
    category_ = category;
    mode_ = mode;
    options_ = options;
  }
  // The post happens with mutex_ released, so a handler run during it can call the session's
  // getters without locking the held std::mutex again.
  if (changed) postRouteChange(AudioRouteChangeReason::CategoryChange);
  return std::nullopt;
}

AudioSessionError AudioSession::setActive(bool active, uint32_t) {
  if (auto error = takeFailure(Operation::SetActive)) return error;
  std::lock_guard lock(mutex_);
  // Activation posts no notification.
  active_ = active;
  return std::nullopt;
}

AudioSessionError AudioSession::setPreferredIOBufferDuration(double seconds) {
  if (auto error = takeFailure(Operation::SetPreferredIOBufferDuration)) return error;
  std::lock_guard lock(mutex_);
  // The duration is stored as given, with no range applied.
  preferredIOBufferDuration_ = seconds;
  return std::nullopt;
}

AudioSessionError AudioSession::overrideOutputAudioPort(PortOverride port) {
  if (auto error = takeFailure(Operation::OverrideOutputAudioPort)) return error;
  bool changed;
  {
    std::lock_guard lock(mutex_);
    // Setting the same override again posts nothing.
    changed = override_ != port;
    override_ = port;
  }
  if (changed) postRouteChange(AudioRouteChangeReason::Override);
  return std::nullopt;
}

// A connected headset or Bluetooth device takes the call audio; otherwise the override decides
// between the loudspeaker and the earpiece.
AudioRoute AudioSession::currentRoute() const {
  std::lock_guard lock(mutex_);
  AudioRoute route;
  // Bluetooth takes priority over wired headphones, and either one hides the override. With
  // BluetoothLE connected, the route's input is still BuiltInMic, although availableInputs() lists
  // BluetoothLE.
  if (bluetooth_) {
    route.outputs = {*bluetooth_};
    route.inputs = {*bluetooth_ == AudioPortType::BluetoothHFP ? AudioPortType::BluetoothHFP
                                                               : AudioPortType::BuiltInMic};
  } else if (headphones_) {
    route.outputs = {AudioPortType::Headphones};
    route.inputs = {AudioPortType::HeadsetMic};
  } else {
    // For example, Speaker with headphones plugged in still routes to Headphones.
    route.outputs = {override_ == PortOverride::Speaker ? AudioPortType::BuiltInSpeaker
                                                        : AudioPortType::BuiltInReceiver};
    route.inputs = {AudioPortType::BuiltInMic};
  }
  return route;
}

std::vector<std::string> AudioSession::availableCategories() const {
  // These lists are fixed and read no state, so they take no lock.
  return {"AVAudioSessionCategoryAmbient",  "AVAudioSessionCategorySoloAmbient",
          "AVAudioSessionCategoryPlayback", "AVAudioSessionCategoryRecord",
          kCategoryPlayAndRecord,           "AVAudioSessionCategoryMultiRoute"};
}

std::vector<std::string> AudioSession::availableModes() const {
  return {"AVAudioSessionModeDefault",     kModeVoiceChat,
          "AVAudioSessionModeGameChat",    "AVAudioSessionModeVideoRecording",
          "AVAudioSessionModeMeasurement", "AVAudioSessionModeMoviePlayback",
          "AVAudioSessionModeVideoChat",   "AVAudioSessionModeSpokenAudio",
          "AVAudioSessionModeVoicePrompt"};
}

// The built-in microphone is always there; a headset brings its own, and a Bluetooth device records
// only through the hands-free or LE profiles.
std::vector<AudioPortType> AudioSession::availableInputs() const {
  std::lock_guard lock(mutex_);
  // The order is fixed: BuiltInMic, then HeadsetMic, then Bluetooth. Headphones plus HFP give
  // (BuiltInMic, HeadsetMic, BluetoothHFP); an A2DP device adds nothing.
  std::vector<AudioPortType> inputs{AudioPortType::BuiltInMic};
  if (headphones_) inputs.push_back(AudioPortType::HeadsetMic);
  if (bluetooth_ == AudioPortType::BluetoothHFP || bluetooth_ == AudioPortType::BluetoothLE) {
    inputs.push_back(*bluetooth_);
  }
  return inputs;
}

float AudioSession::outputVolume() const {
  std::lock_guard lock(mutex_);
  return outputVolume_;
}

AudioSession::Token AudioSession::observeOutputVolume(VolumeObserver observer) {
  std::lock_guard lock(mutex_);
  // Tokens start at 1 and only increase, so none is reused and 0 is never handed out.
  const Token token = nextToken_++;
  volumeObservers_.emplace(token, std::move(observer));
  return token;
}

void AudioSession::removeVolumeObserver(Token token) {
  std::lock_guard lock(mutex_);
  // An unknown or already removed token is ignored.
  volumeObservers_.erase(token);
}

std::string AudioSession::category() const {
  std::lock_guard lock(mutex_);
  return category_;
}

std::string AudioSession::mode() const {
  std::lock_guard lock(mutex_);
  return mode_;
}

uint32_t AudioSession::categoryOptions() const {
  std::lock_guard lock(mutex_);
  return options_;
}

bool AudioSession::isActive() const {
  std::lock_guard lock(mutex_);
  return active_;
}

double AudioSession::preferredIOBufferDuration() const {
  std::lock_guard lock(mutex_);
  return preferredIOBufferDuration_;
}

AudioSession::PortOverride AudioSession::portOverride() const {
  std::lock_guard lock(mutex_);
  return override_;
}

void AudioSession::setHeadphonesConnected(bool connected) {
  {
    std::lock_guard lock(mutex_);
    // Repeating the current state returns early without a notification.
    if (headphones_ == connected) return;
    headphones_ = connected;
  }
  postRouteChange(connected ? AudioRouteChangeReason::NewDeviceAvailable
                            : AudioRouteChangeReason::OldDeviceUnavailable);
}

void AudioSession::setBluetoothOutput(std::optional<AudioPortType> port) {
  {
    std::lock_guard lock(mutex_);
    // A change from one Bluetooth port to another (HFP to A2DP) counts as a new device; only an
    // empty port posts OldDeviceUnavailable.
    if (bluetooth_ == port) return;
    bluetooth_ = port;
  }
  postRouteChange(port ? AudioRouteChangeReason::NewDeviceAvailable
                       : AudioRouteChangeReason::OldDeviceUnavailable);
}

void AudioSession::setOutputVolume(float volume) {
  std::vector<VolumeObserver> observers;
  float old;
  {
    std::lock_guard lock(mutex_);
    old = outputVolume_;
    outputVolume_ = volume;
    // Observers are copied so they run without the lock and in token order. One removed during
    // these calls still gets this call, and every call notifies, even when the volume is
    // unchanged.
    for (const auto& [token, observer] : volumeObservers_) observers.push_back(observer);
  }
  for (const auto& observer : observers) observer(old, volume);
}

void AudioSession::beginInterruption() {
  {
    std::lock_guard lock(mutex_);
    // The session is marked inactive before Began is posted.
    active_ = false;
  }
  notifications_.post(kInterruptionNotification, this, Dict{{kInterruptionTypeKey, kInterruptionTypeBegan}});
}

void AudioSession::endInterruption(int64_t option) {
  // Ending an interruption does not reactivate the session; that takes another setActive(true).
  notifications_.post(kInterruptionNotification, this,
                      Dict{{kInterruptionTypeKey, kInterruptionTypeEnded}, {kInterruptionOptionKey, option}});
}

void AudioSession::resetMediaServices() {
  {
    std::lock_guard lock(mutex_);
    // A reset clears activation and the override but keeps the category, mode and connected
    // accessories. It posts no route change, even when the override was Speaker.
    active_ = false;
    override_ = PortOverride::None;
  }
  notifications_.post(kMediaServicesWereResetNotification, this);
}

void AudioSession::changeRoute(AudioRouteChangeReason reason) {
  postRouteChange(reason);
}

void AudioSession::postRouteChange(AudioRouteChangeReason reason) {
  // The reason is posted as its enum number; for example, Override posts 4.
  notifications_.post(kRouteChangeNotification, this, Dict{{kRouteChangeReasonKey, int64_t(reason)}});
}

}  // namespace tlk
