#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Audio/TLKAudioGraph.h"
#include "DeviceDetect/TLKDeviceDetectDelegate.h"
#include "Runtime/NotificationCenter.h"
#include "Video/TLKVideoCaptureDelegate.h"

namespace tlk {

class ApplicationState;
class AudioSession;
class DeviceOrientationProvider;
class TLKAudioReader;
class TLKAudioWriter;
class TLKGLView;
class TLKLogger;
class TLKSdwan;
class TLKVideoCapture;
namespace ui {
class View;
}

// What the device check works with: an application takes these from its TLKit instance.
struct TLKDeviceDetectEnvironment {
  TLKSdwan& service;  // log, main queue, the account the recordings are named after, graph retries
  NotificationCenter& notifications;
  AudioSession& audioSession;
  ApplicationState& application;
  DeviceOrientationProvider& deviceOrientation;
  std::shared_ptr<AudioDeviceProvider> devices;
  TLKCameraList cameras;
  int32_t sampleRate = 48000;
  // Where recordings go.
  std::filesystem::path temporaryDirectory = std::filesystem::temp_directory_path();
};

// The device check before a call, without any transport: the local camera in a view, the microphone
// level continuously, a recording of the microphone into a temporary file and the playback of a file
// through the loudspeaker or the earpiece. It runs its own audio graph and camera capture. Control
// calls come from the application's main queue.
class TLKDeviceDetect : public TLKAudioGraphDelegate,
                        public TLKVideoCaptureDelegate,
                        public std::enable_shared_from_this<TLKDeviceDetect> {
 public:
  static constexpr const char* kRecordFilePrefix = "px-detectRecord";

  static std::shared_ptr<TLKDeviceDetect> init(TLKDeviceDetectEnvironment environment);
  ~TLKDeviceDetect() override;
  TLKDeviceDetect(const TLKDeviceDetect&) = delete;
  TLKDeviceDetect& operator=(const TLKDeviceDetect&) = delete;

  void startDetect();
  void stopDetect();

  // The view the camera is shown in: the check's own video view takes its size and is on screen
  // while a preview is set (video views draw off screen here); null takes it off screen.
  void setPreview(std::shared_ptr<ui::View> preview);
  std::shared_ptr<ui::View> preview() const;
  void setMute(bool mute) { mute_ = mute; }
  bool mute() const { return mute_; }
  void setSpeakerOn(bool speakerOn);
  bool speakerOn() const;
  void setCameraOn(bool cameraOn);
  bool cameraOn() const { return cameraOn_; }
  void setPosition(int64_t position);
  int64_t position() const;
  void setIsMirror(bool isMirror);
  bool isMirror() const { return isMirror_; }
  void setDelegate(std::weak_ptr<TLKDeviceDetectDelegate> delegate);

  void startRecordVoice();
  void stopRecordVoice();
  void startPlayVoice(const std::string& path);
  void stopPlayVoice();

  bool isHeadsetPluggedIn() const;
  bool isBluetoothPluggedIn() const;
  bool isBluetoothPluggedOutput() const;

  int32_t audioVolume() const { return audioVolume_; }
  uint16_t flagDeviceOrientation() const { return flagDeviceOrientation_; }
  std::string recordFilePath() const;
  std::string playVoicePath() const;
  std::shared_ptr<TLKAudioGraph> audioCapture() const;
  const std::shared_ptr<TLKVideoCapture>& videoCapture() const { return videoCapture_; }
  // Made by the first setPreview.
  std::shared_ptr<TLKGLView> glView() const;
  std::shared_ptr<TLKAudioWriter> audioWriter() const;
  std::shared_ptr<TLKAudioReader> audioReader() const;

  // TLKAudioGraphDelegate, on the audio threads.
  void onNewAudioRecordingData(AudioBuffer& buffer) override;
  void onRequestAudioPlaybackData(AudioBuffer& buffer) override;
  // TLKVideoCaptureDelegate, on the capture queue.
  void onNewVideoCaptureData(const camera::CaptureSample& sample,
                             const std::shared_ptr<TLKVideoFrameContext>& context) override;

 private:
  explicit TLKDeviceDetect(TLKDeviceDetectEnvironment environment);
  void setUp();
  TLKLogger& logger() const;
  std::shared_ptr<TLKDeviceDetectDelegate> delegate() const;
  void report(TLKDeviceDetectError error, const std::string& description) const;

  // Audio session (TLKDeviceDetectSession.cpp).
  void setupAudioSession();
  void checkDeviceInfo();
  void applySpeaker();
  std::shared_ptr<TLKAudioGraph> makeGraph();
  void restartGraph();

  // Camera (TLKDeviceDetect.cpp).
  void startCamera();
  void checkCameraOpened();
  void clearPreviewOnMain();

  // Notifications (TLKDeviceDetectEvents.cpp).
  void observeNotifications();
  void handleRotation();
  void handleBecomeActive(const Notification& notification);
  void handleAudioInterruption(const Notification& notification);
  void handleMediaServicesReset(const Notification& notification);
  void handleAudioRouteChange(const Notification& notification);
  void handleGraphStartFailure(const Notification& notification);

  TLKDeviceDetectEnvironment env_;
  std::atomic<int32_t> audioVolume_{0};
  std::atomic<uint16_t> flagDeviceOrientation_{0};
  std::atomic<bool> mute_{false};
  std::atomic<bool> speakerOn_{true};
  std::atomic<bool> cameraOn_{true};
  std::atomic<bool> isMirror_{false};
  int64_t position_ = 2;
  std::shared_ptr<TLKVideoCapture> videoCapture_;
  std::vector<NotificationCenter::Token> observations_;

  mutable std::mutex mutex_;  // the objects below change on control threads and are used on media threads
  std::weak_ptr<TLKDeviceDetectDelegate> delegate_;
  std::shared_ptr<TLKAudioGraph> audioCapture_;
  std::shared_ptr<TLKAudioWriter> audioWriter_;
  std::shared_ptr<TLKAudioReader> audioReader_;
  std::weak_ptr<ui::View> preview_;
  std::shared_ptr<TLKGLView> glView_;
  std::string recordFilePath_;
  std::string playVoicePath_;
};

}  // namespace tlk
