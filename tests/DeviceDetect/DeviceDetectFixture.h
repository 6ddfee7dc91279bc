#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DeviceDetect/TLKDeviceDetect.h"
#include "Platform/Audio/AudioSession.h"
#include "Platform/Audio/VirtualAudioDevice.h"
#include "Platform/Camera/VirtualCaptureDevice.h"
#include "Platform/System/ApplicationState.h"
#include "Platform/System/DeviceOrientation.h"
#include "Transport/TransportFixture.h"

namespace tlk::test {

// What the application hears; in virtual time every callback comes on the test's thread.
class DetectListener : public TLKDeviceDetectDelegate {
 public:
  void voiceVolume(float volume) override { volumes.push_back(volume); }
  void deviceDetectError(TLKDeviceDetectError error, const std::string& description) override {
    errors.emplace_back(error, description);
  }
  std::vector<float> volumes;
  std::vector<std::pair<TLKDeviceDetectError, std::string>> errors;
};

// A device check on the virtual sound card and a small synthetic camera, in virtual time, with its
// recordings in a folder of its own. The sound card's loss is reported as the platform does: a reset
// of the media services.
class DeviceDetectFixture : public TransportFixture {
 protected:
  static constexpr int32_t kRate = 48000;

  DeviceDetectFixture() {
    std::filesystem::create_directories(dir);
    device->setDeviceLossHandler([this](OSStatus, const std::string&) { session.resetMediaServices(); });
  }
  ~DeviceDetectFixture() override {
    detect.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  void make(TLKCameraList list, std::filesystem::path recordings) {
    detect = TLKDeviceDetect::init({.service = sdwan,
                                    .notifications = notifications,
                                    .audioSession = session,
                                    .application = application,
                                    .deviceOrientation = orientation,
                                    .devices = device,
                                    .cameras = std::move(list),
                                    .sampleRate = kRate,
                                    .temporaryDirectory = std::move(recordings)});
    detect->setDelegate(listener);
  }
  void make() {
    make([this] { return std::vector<std::shared_ptr<camera::CaptureDevice>>{camera}; }, dir);
  }
  // The volume reported after each 10 ms block over the next `ms`.
  std::vector<float> volumesOver(int64_t ms) {
    const size_t before = listener->volumes.size();
    rt.advance(ms);
    return {listener->volumes.begin() + std::ptrdiff_t(before), listener->volumes.end()};
  }

  static std::filesystem::path uniqueDir() {
    static std::atomic<int> next{0};
    return std::filesystem::temp_directory_path() /
           ("tlk-detect-" + std::to_string(::getpid()) + "-" + std::to_string(next++));
  }

  std::filesystem::path dir = uniqueDir();
  NotificationCenter notifications;
  AudioSession session{notifications};
  ApplicationState application{notifications};
  DeviceOrientationProvider orientation{notifications};
  std::shared_ptr<VirtualAudioDevice> device = VirtualAudioDevice::create(rt);
  std::shared_ptr<camera::VirtualCaptureDevice> camera =
      camera::VirtualCaptureDevice::synthetic(rt, {.bestPreset = camera::preset::k352x288});
  std::shared_ptr<DetectListener> listener = std::make_shared<DetectListener>();
  std::shared_ptr<TLKDeviceDetect> detect;
};

}  // namespace tlk::test
