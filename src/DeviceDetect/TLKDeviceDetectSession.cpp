// The audio session and the audio graph of the device check.
#include <algorithm>

#include "DeviceDetect/TLKDeviceDetect.h"
#include "Platform/Audio/AudioSession.h"
#include "Transport/TLKLog.h"
#include "Transport/TLKSdwan.h"

namespace tlk {

namespace {

// HFP, LE and A2DP ports all count as Bluetooth. The same test serves available inputs and current
// outputs.
bool isBluetooth(AudioPortType port) {
  return port == AudioPortType::BluetoothHFP || port == AudioPortType::BluetoothLE ||
         port == AudioPortType::BluetoothA2DP;
}

}  // namespace

// Play-and-record in voice-chat mode, mixing with other audio and allowing both Bluetooth
// profiles. Every failure is only logged, so the graph is still made or started afterwards.
void TLKDeviceDetect::setupAudioSession() {
  AudioSession& session = env_.audioSession;
  // Each step runs whatever the one before it did.
  if (auto error =
          session.setCategory(AudioSession::kCategoryPlayAndRecord, AudioSession::kModeVoiceChat,
                              AudioSession::kOptionMixWithOthers | AudioSession::kOptionAllowBluetooth |
                                  AudioSession::kOptionAllowBluetoothA2DP)) {
    TLK_LOG(logger(), TLKLogLevelError, "detect: setcategory error: %@", *error);
  }
  if (auto error = session.setActive(true, AudioSession::kSetActiveNotifyOthersOnDeactivation)) {
    TLK_LOG(logger(), TLKLogLevelError, "detect: setActive error: %@", *error);
  }
  // A preferred block of 10 ms, which is 480 frames at the default 48000 Hz.
  if (auto error = session.setPreferredIOBufferDuration(0.01)) {
    TLK_LOG(logger(), TLKLogLevelError, "detect: setPreferredIOBufferDuration error:%@", *error);
  }
}

// Only writes the session's categories, modes, inputs and current route to the log; nothing is
// changed.
void TLKDeviceDetect::checkDeviceInfo() {
  const AudioSession& session = env_.audioSession;
  const AudioRoute route = session.currentRoute();
  TLK_LOG(logger(), TLKLogLevelInfo, "detect: audio session availableCategories: %@",
          describeNames(session.availableCategories()));
  TLK_LOG(logger(), TLKLogLevelInfo, "detect: audio session availableModes: %@",
          describeNames(session.availableModes()));
  TLK_LOG(logger(), TLKLogLevelInfo, "detect: audio session availableInputs: %@",
          describePorts(session.availableInputs()));
  TLK_LOG(logger(), TLKLogLevelInfo, "detect: audio session currentRoute outputs: %@",
          describePorts(route.outputs));
  TLK_LOG(logger(), TLKLogLevelInfo, "detect: audio session currentRoute inputs: %@",
          describePorts(route.inputs));
}

void TLKDeviceDetect::setSpeakerOn(bool speakerOn) {
  // Stored before applying, so handlers that later call setSpeakerOn(speakerOn_) apply the same
  // choice again.
  speakerOn_ = speakerOn;
  applySpeaker();
}

void TLKDeviceDetect::applySpeaker() {
  if (speakerOn_) {
    // The flag stays true when the speaker is declined here. A later route change, such as
    // unplugging the headset, then applies the speaker override.
    if (isHeadsetPluggedIn() || isBluetoothPluggedOutput()) {
      TLK_LOG(logger(), TLKLogLevelInfo,
              "detect: set speaker cancelled cause headset or bluetooth is plugged in");
      return;
    }
    if (auto error = env_.audioSession.overrideOutputAudioPort(AudioSession::PortOverride::Speaker)) {
      TLK_LOG(logger(), TLKLogLevelError, "detect: set speaker error: %@", *error);
    }
  } else if (auto error = env_.audioSession.overrideOutputAudioPort(AudioSession::PortOverride::None)) {
    TLK_LOG(logger(), TLKLogLevelError, "detect: set speaker off error: %@", *error);
  }
}

bool TLKDeviceDetect::speakerOn() const {
  const auto outputs = env_.audioSession.currentRoute().outputs;
  // Reports the actual first output of the route. After a declined speaker request this can be
  // false while speakerOn_ is true; the stored flag is used only when the route has no outputs.
  return outputs.empty() ? bool(speakerOn_) : outputs.front() == AudioPortType::BuiltInSpeaker;
}

bool TLKDeviceDetect::isHeadsetPluggedIn() const {
  const auto outputs = env_.audioSession.currentRoute().outputs;
  return std::find(outputs.begin(), outputs.end(), AudioPortType::Headphones) != outputs.end();
}

bool TLKDeviceDetect::isBluetoothPluggedIn() const {
  // Looks at available inputs, not the current route, so a connected Bluetooth headset counts even
  // when audio does not go through it.
  const auto inputs = env_.audioSession.availableInputs();
  return std::any_of(inputs.begin(), inputs.end(), isBluetooth);
}

bool TLKDeviceDetect::isBluetoothPluggedOutput() const {
  const auto outputs = env_.audioSession.currentRoute().outputs;
  return std::any_of(outputs.begin(), outputs.end(), isBluetooth);
}

// The graph retries failed starts on the service's shared queue and holds the check only as a weak
// delegate. The graph is created but not started; each caller starts it.
std::shared_ptr<TLKAudioGraph> TLKDeviceDetect::makeGraph() {
  auto graph = TLKAudioGraph::init(env_.sampleRate, {.devices = env_.devices,
                                                     .logger = logger(),
                                                     .notifications = env_.notifications,
                                                     .retryQueue = env_.service.dispatch().sharedQueue()});
  graph->setDelegate(weak_from_this());
  graph->AUGraphCreate();
  return graph;
}

// After the application came back or an interruption ended: the same graph starts again.
void TLKDeviceDetect::restartGraph() {
  // Reuses the current graph. When none exists, only the session and the speaker are set up again.
  setupAudioSession();
  setSpeakerOn(speakerOn_);
  if (auto graph = audioCapture()) graph->AUGraphStart();
}

}  // namespace tlk
