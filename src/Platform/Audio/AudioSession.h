#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tlk {

class NotificationCenter;

enum class AudioPortType {
  BuiltInReceiver,
  BuiltInSpeaker,
  BuiltInMic,
  Headphones,
  HeadsetMic,
  BluetoothA2DP,
  BluetoothHFP,
  BluetoothLE
};

const char* audioPortTypeName(AudioPortType type);
// "(BuiltInMic, HeadsetMic)": a port list as log lines show it.
std::string describePorts(const std::vector<AudioPortType>& ports);
// "(a, b)": a name list as log lines show it.
std::string describeNames(const std::vector<std::string>& names);

struct AudioRoute {
  std::vector<AudioPortType> inputs;
  std::vector<AudioPortType> outputs;
};

// Why the route changed, as posted under kRouteChangeReasonKey.
enum class AudioRouteChangeReason : int64_t {
  Unknown = 0,
  NewDeviceAvailable = 1,
  OldDeviceUnavailable = 2,
  CategoryChange = 3,
  Override = 4,
  WakeFromSleep = 6,
  NoSuitableRouteForCategory = 7,
  RouteConfigurationChange = 8,
};

// A failed session call: the error's description, or nothing on success.
using AudioSessionError = std::optional<std::string>;

// The process's audio session as the platform keeps it: category and mode, activation, buffer
// duration, output override, the current route and the output volume. Notifications go to the given
// centre on the thread that caused them; the application (or a test) plugs devices, moves the volume,
// interrupts and resets the media services, and can make the next call of an operation fail.
class AudioSession {
 public:
  static constexpr const char* kInterruptionNotification = "AVAudioSessionInterruptionNotification";
  static constexpr const char* kMediaServicesWereResetNotification =
      "AVAudioSessionMediaServicesWereResetNotification";
  static constexpr const char* kRouteChangeNotification = "AVAudioSessionRouteChangeNotification";
  static constexpr const char* kInterruptionTypeKey = "AVAudioSessionInterruptionTypeKey";
  static constexpr const char* kInterruptionOptionKey = "AVAudioSessionInterruptionOptionKey";
  static constexpr const char* kRouteChangeReasonKey = "AVAudioSessionRouteChangeReasonKey";
  static constexpr int64_t kInterruptionTypeBegan = 1;
  static constexpr int64_t kInterruptionTypeEnded = 0;

  static constexpr const char* kCategoryPlayAndRecord = "AVAudioSessionCategoryPlayAndRecord";
  static constexpr const char* kModeVoiceChat = "AVAudioSessionModeVoiceChat";
  static constexpr uint32_t kOptionMixWithOthers = 0x1;
  static constexpr uint32_t kOptionAllowBluetooth = 0x4;
  static constexpr uint32_t kOptionAllowBluetoothA2DP = 0x20;
  static constexpr uint32_t kSetActiveNotifyOthersOnDeactivation = 0x1;

  enum class Operation { SetCategory, SetActive, SetPreferredIOBufferDuration, OverrideOutputAudioPort };
  enum class PortOverride { None, Speaker };
  using VolumeObserver = std::function<void(float oldVolume, float newVolume)>;
  using Token = uint64_t;

  explicit AudioSession(NotificationCenter& notifications) : notifications_(notifications) {}

  AudioSessionError setCategory(const std::string& category, const std::string& mode, uint32_t options);
  AudioSessionError setActive(bool active, uint32_t options);
  AudioSessionError setPreferredIOBufferDuration(double seconds);
  AudioSessionError overrideOutputAudioPort(PortOverride port);
  AudioRoute currentRoute() const;
  // What the platform offers: the categories and modes it knows, and the inputs that can record now.
  std::vector<std::string> availableCategories() const;
  std::vector<std::string> availableModes() const;
  std::vector<AudioPortType> availableInputs() const;
  float outputVolume() const;
  Token observeOutputVolume(VolumeObserver observer);
  void removeVolumeObserver(Token token);

  std::string category() const;
  std::string mode() const;
  uint32_t categoryOptions() const;
  bool isActive() const;
  double preferredIOBufferDuration() const;
  PortOverride portOverride() const;

  // The platform's side.
  void failNext(Operation operation, std::string error);
  void setHeadphonesConnected(bool connected);
  // Nothing disconnects the Bluetooth device.
  void setBluetoothOutput(std::optional<AudioPortType> port);
  void setOutputVolume(float volume);
  void beginInterruption();
  void endInterruption(int64_t option = 1);
  void resetMediaServices();
  void changeRoute(AudioRouteChangeReason reason);

 private:
  AudioSessionError takeFailure(Operation operation);
  void postRouteChange(AudioRouteChangeReason reason);

  NotificationCenter& notifications_;
  mutable std::mutex mutex_;
  std::string category_;
  std::string mode_;
  uint32_t options_ = 0;
  bool active_ = false;
  double preferredIOBufferDuration_ = 0.023;
  PortOverride override_ = PortOverride::None;
  bool headphones_ = false;
  std::optional<AudioPortType> bluetooth_;
  float outputVolume_ = 0.5f;
  std::map<Operation, std::string> failures_;
  Token nextToken_ = 1;
  std::map<Token, VolumeObserver> volumeObservers_;
};

}  // namespace tlk
