#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Platform/Audio/AudioDevice.h"

namespace tlk {

// The duplex I/O unit behind an AudioUnit handle: its properties, and the client of its device that
// turns device cycles into the unit's render and input callbacks.
struct OpaqueAudioUnit final : AudioDeviceClient {
 public:
  // The most frames the unit's own capture buffer holds.
  static constexpr uint32_t kMaxFramesPerSlice = 4096;

  OpaqueAudioUnit(std::shared_ptr<AudioDeviceProvider> provider, std::shared_ptr<AudioDevice> device);
  ~OpaqueAudioUnit() override;
  OpaqueAudioUnit(const OpaqueAudioUnit&) = delete;
  OpaqueAudioUnit& operator=(const OpaqueAudioUnit&) = delete;

  AudioDeviceProvider& provider() { return *provider_; }
  AudioDevice& device() { return *device_; }

  OSStatus setProperty(const AudioUnitPropertyAddress& address, const void* data, uint32_t dataSize);
  OSStatus initialize();
  void uninitialize();
  OSStatus start();
  void stop();
  bool isRunning() const;
  OSStatus render(AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp* inTimeStamp,
                  uint32_t inBusNumber, uint32_t inNumberFrames, AudioBufferList* ioData);

  void renderPlayback(std::span<int16_t> block, const AudioTimeStamp& time) override;
  void captureAvailable(std::span<const int16_t> block, const AudioTimeStamp& time) override;

 private:
  OSStatus setSwitch(const AudioUnitPropertyAddress& address, uint32_t value);
  OSStatus setFormat(const AudioUnitPropertyAddress& address, const AudioStreamBasicDescription& format);
  OSStatus setCallback(const AudioUnitPropertyAddress& address, const AURenderCallbackStruct& callback);

  std::shared_ptr<AudioDeviceProvider> provider_;
  std::shared_ptr<AudioDevice> device_;
  bool captureEnabled_ = false;
  bool playbackEnabled_ = true;
  AudioStreamBasicDescription captureFormat_ = linearPcm16Mono(48000);
  AudioStreamBasicDescription playbackFormat_ = linearPcm16Mono(48000);
  AURenderCallbackStruct inputCallback_{};
  AURenderCallbackStruct renderCallback_{};
  bool shouldAllocateBuffer_ = true;
  bool initialized_ = false;
  bool running_ = false;
  std::vector<int16_t> ownCaptureBuffer_;
  // The microphone block while the input callback runs (audio thread only).
  std::span<const int16_t> capture_;
};

}  // namespace tlk
