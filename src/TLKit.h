#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Runtime/DictFwd.h"
#include "Runtime/NotificationCenter.h"
#include "Video/TLKVideoCaptureDelegate.h"

namespace tlk {

class ApplicationState;
class AudioDeviceProvider;
class AudioSession;
class CallObserver;
class CallScreen;
class DeviceOrientationProvider;
class LocalNotifications;
class TLKAudioEngine;
class TLKCallKit;
class TLKCallManager;
class TLKCallQualityMgr;
class TLKDataEngine;
class TLKMediaBinding;
class TLKSdwan;
class TLKVideoEngine;

// How a TLKit instance is put together. Every field may stay at its default.
struct TLKitOptions {
  // The transport service (it must outlive the instance); null: the process's default service.
  TLKSdwan* service = nullptr;
  // Where quality reports and data files are kept; empty: a folder of this instance under the
  // system's temporary directory, removed with it.
  std::filesystem::path documents;
  // Microphone and loudspeaker; null: a virtual audio device clocked by the service's runtime.
  std::shared_ptr<AudioDeviceProvider> audioDevices;
  // The cameras; none given: one synthetic camera filming a moving test picture in the service's time.
  TLKCameraList cameras;
  // The system call screen; null: a headless one.
  std::shared_ptr<CallScreen> callScreen;
  // The name the call screen shows for the application.
  std::string applicationName = "TLKit";
  // What the call does to media; null: the engines. Tests of the call flow put a recorder here.
  std::shared_ptr<TLKMediaBinding> media;
};

// The application's entry: one client with its call manager, engines, call screen, notifications
// and quality reports. `sharedSDK` is the process's default instance; an application or a test may
// make as many more as it needs (say, several clients on one simulated network).
class TLKit {
 public:
  static TLKit& sharedSDK();
  explicit TLKit(TLKitOptions options = {});
  ~TLKit();
  TLKit(const TLKit&) = delete;
  TLKit& operator=(const TLKit&) = delete;

  // Mirrors every log line to standard error.
  static void enableConsoleLog(bool enabled = true);

  TLKCallManager& callManager() const { return *callManager_; }
  std::shared_ptr<TLKCallManager> callManagerPtr() const { return callManager_; }
  const std::string& sdkVersion() const;
  const std::string& appID() const;
  // The log lines kept in memory.
  std::string recentLogs() const;
  void clearLogs();

  // Push plumbing the application forwards.
  void registerApnsDeviceToken(std::vector<uint8_t> token);
  void didReceiveRemoteNotification(const Dict& payload, std::function<void(int32_t)> completion);

  // The parts, for applications that want more than the call manager offers, and for tests.
  TLKSdwan& service() const { return *service_; }
  NotificationCenter& notifications() { return notifications_; }
  ApplicationState& applicationState() const { return *applicationState_; }
  DeviceOrientationProvider& deviceOrientation() const { return *deviceOrientation_; }
  CallObserver& callObserver() const { return *callObserver_; }
  LocalNotifications& localNotifications() const { return *localNotifications_; }
  CallScreen& callScreen() const { return *callScreen_; }
  TLKCallKit& callKit() const { return *callKit_; }
  AudioSession& audioSession() const { return *audioSession_; }
  TLKCallQualityMgr& qualityManager() const { return *quality_; }
  const std::shared_ptr<AudioDeviceProvider>& audioDevices() const { return audioDevices_; }
  const std::shared_ptr<TLKAudioEngine>& audioEngine() const { return audioEngine_; }
  const std::shared_ptr<TLKVideoEngine>& videoEngine() const { return videoEngine_; }
  const std::shared_ptr<TLKDataEngine>& dataEngine() const { return dataEngine_; }
  const std::filesystem::path& documents() const { return documents_; }

 private:
  void observeLaunch();

  TLKSdwan* service_;
  std::filesystem::path documents_;
  bool ownsDocuments_;
  NotificationCenter notifications_;
  std::unique_ptr<ApplicationState> applicationState_;
  std::unique_ptr<DeviceOrientationProvider> deviceOrientation_;
  std::unique_ptr<LocalNotifications> localNotifications_;
  std::shared_ptr<AudioSession> audioSession_;
  std::unique_ptr<CallObserver> callObserver_;
  std::shared_ptr<CallScreen> callScreen_;
  std::shared_ptr<TLKCallKit> callKit_;
  std::unique_ptr<TLKCallQualityMgr> quality_;
  std::shared_ptr<AudioDeviceProvider> audioDevices_;
  std::shared_ptr<TLKAudioEngine> audioEngine_;
  std::shared_ptr<TLKDataEngine> dataEngine_;
  std::shared_ptr<TLKVideoEngine> videoEngine_;
  std::shared_ptr<TLKCallManager> callManager_;
  NotificationCenter::Token launchObserver_{};
};

}  // namespace tlk
