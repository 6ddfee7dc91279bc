/*
 * Assembles one calling client on a transport service. The constructor builds the platform
 * objects, the call screen and call kit, the quality manager and the audio devices. It then builds
 * the data, video and audio engines and, last, the call manager, each taking references to parts
 * made before it. Callbacks that join parts hold weak pointers, so they do nothing once their
 * target is gone. The destructor stops the engines before dropping the call manager, and drains
 * the service's serial queue before the quality manager goes. The process-wide sharedInstance
 * accessors all return parts of sharedSDK.
 */
#include "TLKit.h"

#include <unistd.h>

#include <atomic>

#include "Audio/TLKAudioEngine.h"
#include "Call/Media/TLKEngineMediaBinding.h"
#include "Call/TLKCallKit.h"
#include "Call/TLKCallManager.h"
#include "CallQualityReport/TLKCallQualityMgr.h"
#include "Data/TLKDataEngine.h"
#include "Platform/Audio/AudioSession.h"
#include "Platform/Audio/VirtualAudioDevice.h"
#include "Platform/Camera/VirtualCaptureDevice.h"
#include "Platform/System/ApplicationState.h"
#include "Platform/System/CallObserver.h"
#include "Platform/System/DeviceOrientation.h"
#include "Platform/System/HeadlessCallScreen.h"
#include "Platform/System/LocalNotifications.h"
#include "Runtime/Dict.h"
#include "Transport/TLKLog.h"
#include "Transport/TLKSdwan.h"
#include "Video/TLKVideoAudioSync.h"
#include "Video/TLKVideoEngine.h"

namespace tlk {

namespace {

// The process id plus an atomic counter keeps the folders of different instances apart: the second
// instance in process 4242 gets tlkit-4242-1.
std::filesystem::path instanceFolder() {
  static std::atomic<int> next{0};
  return std::filesystem::temp_directory_path() /
         ("tlkit-" + std::to_string(::getpid()) + "-" + std::to_string(next++));
}

// One device is made here and captured, so every call of the list returns that same camera.
TLKCameraList syntheticCamera(Runtime& runtime) {
  auto camera = camera::VirtualCaptureDevice::synthetic(runtime, {});
  return [camera] { return std::vector<std::shared_ptr<camera::CaptureDevice>>{camera}; };
}

}  // namespace

TLKit& TLKit::sharedSDK() {
  static TLKit sdk;
  return sdk;
}

// The process-wide instances of the call manager and the engines are the default client's.
TLKCallManager& TLKCallManager::sharedInstance() {
  return TLKit::sharedSDK().callManager();
}
std::shared_ptr<TLKAudioEngine> TLKAudioEngine::sharedInstance() {
  return TLKit::sharedSDK().audioEngine();
}
std::shared_ptr<TLKVideoEngine> TLKVideoEngine::sharedInstance() {
  return TLKit::sharedSDK().videoEngine();
}
std::shared_ptr<TLKDataEngine> TLKDataEngine::sharedInstance() {
  return TLKit::sharedSDK().dataEngine();
}

// ownsDocuments_ is true only when no folder was given, and only then does the destructor delete
// the folder.
TLKit::TLKit(TLKitOptions options)
    : service_(options.service ? options.service : &TLKSdwan::sharedSDK()),
      documents_(options.documents.empty() ? instanceFolder() : options.documents),
      ownsDocuments_(options.documents.empty()) {
  TLKSdwan& sdwan = *service_;
  std::filesystem::create_directories(documents_);
  applicationState_ = std::make_unique<ApplicationState>(notifications_);
  deviceOrientation_ = std::make_unique<DeviceOrientationProvider>(notifications_);
  localNotifications_ = std::make_unique<LocalNotifications>(sdwan.runtime());
  audioSession_ = std::make_shared<AudioSession>(notifications_);
  callObserver_ = std::make_unique<CallObserver>();
  callScreen_ = options.callScreen ? options.callScreen : std::make_shared<HeadlessCallScreen>();
  callKit_ =
      TLKCallKit::create(callScreen_, sdwan.runtime().mainQueue(), sdwan.logger(), options.applicationName);
  quality_ = std::make_unique<TLKCallQualityMgr>(sdwan, TLKCallQualityDataFactory{}, documents_);
  audioDevices_ = options.audioDevices ? options.audioDevices : VirtualAudioDevice::create(sdwan.runtime());
  // A sound device that goes away is what the platform reports as a reset of its media services: the
  // audio graphs are rebuilt and retry their start until the device is back.
  audioDevices_->setDeviceLossHandler([session = std::weak_ptr<AudioSession>(audioSession_),
                                       &main = sdwan.runtime().mainQueue()](OSStatus, const std::string&) {
    // The reset is posted to the main queue; the weak pointer makes the posted task do nothing
    // once the session is gone.
    main.async([session] {
      if (auto strong = session.lock()) strong->resetMediaServices();
    });
  });

  // The call the system call screen shows now, for both engines' interruption rules.
  const auto currentCallUUID = [kit = std::weak_ptr<TLKCallKit>(callKit_)] {
    auto strong = kit.lock();
    // Returns an empty string both when the call kit is gone and when it shows no call.
    return strong ? strong->currentUUID().value_or("") : std::string();
  };
  dataEngine_ = TLKDataEngine::create(sdwan, documents_ / "tmp");
  // The video engine comes before the audio engine because the audio engine's bitrate callback and
  // the audio sync set below both refer to it. While the video engine is gone, that callback falls
  // back to 8000000.
  videoEngine_ = TLKVideoEngine::make(
      {.service = sdwan,
       .quality = *quality_,
       .notifications = notifications_,
       .application = *applicationState_,
       .deviceOrientation = *deviceOrientation_,
       .callObserver = *callObserver_,
       .dataEngine = dataEngine_,
       .cameras = options.cameras ? std::move(options.cameras) : syntheticCamera(sdwan.runtime()),
       .currentCallUUID = currentCallUUID});
  audioEngine_ =
      TLKAudioEngine::make({.service = sdwan,
                            .quality = *quality_,
                            .notifications = notifications_,
                            .audioSession = *audioSession_,
                            .callObserver = *callObserver_,
                            .devices = audioDevices_,
                            .currentCallUUID = currentCallUUID,
                            .videoMaxBitrate = [video = std::weak_ptr<TLKVideoEngine>(videoEngine_)] {
                              auto strong = video.lock();
                              return strong ? strong->getVideoMaxBitrate() : 8000000u;
                            }});
  videoEngine_->setAudioSync(std::make_shared<TLKVideoAudioSyncOf<TLKAudioEngine>>(audioEngine_));

  // A binding to the engines is made only when the options bring no media binding of their own.
  auto binding = options.media ? nullptr
                               : std::make_shared<TLKEngineMediaBinding>(
                                     TLKEngineMediaBinding::Engines{audioEngine_, dataEngine_, videoEngine_});
  callManager_ = TLKCallManager::create({.sdwan = sdwan,
                                         .notifications = notifications_,
                                         .callKit = callKit_,
                                         .localNotifications = *localNotifications_,
                                         .applicationState = *applicationState_,
                                         .quality = *quality_,
                                         .media = options.media ? options.media : binding,
                                         .audioEngine = audioEngine_,
                                         .videoEngine = videoEngine_,
                                         .dataEngine = dataEngine_});
  // The binding's delegates must wait until the call manager exists, and the call manager itself
  // needed the binding to be created.
  if (binding) binding->setDelegates({callManager_, callManager_, callManager_});
  // Registered last, because the launch callback uses callManager_.
  observeLaunch();
}

TLKit::~TLKit() {
  // Removed first, because the observer captures this and must not run during teardown. The loss
  // handler is cleared next so a device loss posts no reset during teardown.
  notifications_.removeObserver(launchObserver_);
  audioDevices_->setDeviceLossHandler({});
  audioEngine_->Stop();
  videoEngine_->Stop();
  dataEngine_->Stop();
  callManager_.reset();
  // A call-control task already running on a service thread may still hold the call manager and
  // use the quality manager through it.
  service_->dispatch().waitForSerialQueue();
  // Released here, after the drain, rather than left to member destruction.
  quality_.reset();
  if (ownsDocuments_) {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(documents_, ignored);
  }
}

// Only a launch whose user info carries the remote-notification key reaches the call manager;
// other launches are ignored.
void TLKit::observeLaunch() {
  launchObserver_ = notifications_.addObserver(
      ApplicationState::kDidFinishLaunching, nullptr, [this](const Notification& n) {
        const Dict* payload = dict::find(n.userInfo, ApplicationState::kLaunchOptionsRemoteNotificationKey);
        if (!payload) return;
        TLK_LOG(service_->logger(), TLKLogLevelInfo, "app 通过远程推送通知启动 remoteNotificationDic = %@",
                *payload);
        callManager_->didFinishLaunchingWithRemoteNotification(*payload);
      });
}

void TLKit::enableConsoleLog(bool enabled) {
  // A global flag, so it switches console logging for every instance at once.
  gEnableConsoleLog = enabled;
}

// These forward to the transport service, so instances sharing one service report the same values
// and one log.
const std::string& TLKit::sdkVersion() const {
  return service_->sdkVersion();
}
const std::string& TLKit::appID() const {
  return service_->appID();
}

std::string TLKit::recentLogs() const {
  return service_->logger().allLogs();
}
void TLKit::clearLogs() {
  service_->logger().clearAllLogs();
}

void TLKit::registerApnsDeviceToken(std::vector<uint8_t> token) {
  service_->signalManager().registerApnsDeviceToken(std::move(token));
}

void TLKit::didReceiveRemoteNotification(const Dict& payload, std::function<void(int32_t)> completion) {
  TLK_LOG(service_->logger(), TLKLogLevelInfo, "didReceiveRemoteNotification: %@", payload);
  callManager_->didReceiveRemoteNotification(payload, std::move(completion));
}

}  // namespace tlk
