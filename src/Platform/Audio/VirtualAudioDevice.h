#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Audio/AudioDevice.h"
#include "Platform/Audio/AudioFaultScript.h"
#include "Platform/Audio/EchoPath.h"
#include "Platform/Audio/MicrophoneSource.h"
#include "Platform/Audio/SpeakerSink.h"
#include "Runtime/Queue.h"

namespace tlk {

class Runtime;

// A duplex sound device in the runtime's time: while started, every 10 ms it plays one block (asking
// its client to fill it) and then captures one from its microphone source, with an optional acoustic
// echo of what it played. It is also its own audio system: it serves units of the voice-processing I/O
// kind and fails the layer's operations its fault script names. It records the voice-processing
// switches but processes nothing itself.
class VirtualAudioDevice final : public AudioDevice,
                                 public AudioDeviceProvider,
                                 public std::enable_shared_from_this<VirtualAudioDevice> {
 public:
  static constexpr double kCycleSeconds = 0.01;

  struct Options {
    std::string queueLabel = "com.tlkit.audio.device";
    size_t speakerCapacityFrames = size_t(48000) * 600;
    // Measures a cycle's processing time for the CPU load; the steady clock when empty.
    std::function<int64_t()> processingClockNs;
  };

  static std::shared_ptr<VirtualAudioDevice> create(Runtime& runtime);
  static std::shared_ptr<VirtualAudioDevice> create(Runtime& runtime, Options options);
  ~VirtualAudioDevice() override;

  // The microphone; silence until set. A file (WAV or any libsndfile format) is read whole; false when
  // it cannot be read. A generator runs on the audio thread and must not call into the device.
  void setMicrophone(MicrophoneSource source);
  bool setMicrophoneFile(const std::string& path, bool loop = false);

  // Everything played since the last clear, up to the capacity.
  std::vector<int16_t> speakerSamples() const;
  int64_t speakerDroppedFrames() const;
  // Runtime time (µs) at which the first kept speaker sample played. The recording is one timeline:
  // while the device is stopped it records silence, so sample i played at this time + i / rate.
  std::optional<int64_t> speakerStartUs() const;
  void clearSpeakerSamples();
  // Also writes what is played to a WAV file at `sampleRate` until closed; false when it cannot be made.
  bool setSpeakerFile(const std::string& path, int32_t sampleRate);
  void closeSpeakerFile();

  // Speaker to microphone; none switches the echo off.
  void setEchoPath(std::optional<EchoPathConfig> config);

  // As last set through the unit; none when never set.
  std::optional<bool> bypassVoiceProcessing() const;
  std::optional<bool> automaticGainControl() const;

  AudioFaultScript& faults() { return faults_; }
  // Takes the device away as a pulled plug does: a running device stops, the loss handler hears of
  // it on the device's queue, and starts fail with kAudioErrNoDevice until it is plugged in again.
  void unplug();
  void plugIn();
  int64_t cyclesRun() const;
  AudioDeviceStream stream() const;

  // AudioDevice
  OSStatus start(const AudioDeviceStream& stream, AudioDeviceClient& client) override;
  void stop() override;
  bool isRunning() const override;
  void setBypassVoiceProcessing(bool bypass) override;
  void setAutomaticGainControl(bool enabled) override;
  float cpuLoad() const override { return cpuLoad_.load(); }
  float maxCpuLoad() const override { return maxCpuLoad_.load(); }

  // AudioDeviceProvider
  std::shared_ptr<AudioDevice> openAudioDevice(const AudioComponentDescription& description) override;
  OSStatus operationStatus(AudioOperation operation, const AudioUnitPropertyAddress* property) override;
  void setDeviceLossHandler(DeviceLossHandler handler) override;
  std::string lastFailure() const override;

 private:
  VirtualAudioDevice(Runtime& runtime, Options options);
  void cycle();
  // Under mutex_.
  void recordSpeaker(std::span<const int16_t> block, int32_t sampleRate);
  bool isCurrentRun(uint64_t run) const;
  void recordLoad(int64_t beganNs, int32_t frames, int32_t sampleRate);
  std::optional<EchoPath> makeEchoPath() const;

  Runtime& runtime_;
  Options options_;
  std::shared_ptr<Queue> queue_;
  AudioFaultScript faults_;

  mutable std::mutex mutex_;  // guards the state below
  bool running_ = false;
  uint64_t runId_ = 0;  // tells a cycle that its device was restarted under it
  AudioDeviceStream stream_;
  AudioDeviceClient* client_ = nullptr;
  TimerHandle timer_;
  int64_t cycleIndex_ = 0;
  int64_t cyclesRun_ = 0;
  std::shared_ptr<MicrophoneSource> microphone_;
  std::optional<EchoPathConfig> echoConfig_;
  std::optional<EchoPath> echo_;
  SpeakerSink speaker_;
  std::optional<int64_t> speakerStartUs_;
  int64_t speakerNextUs_ = 0;
  std::optional<bool> bypass_;
  std::optional<bool> agc_;
  bool plugged_ = true;
  std::string lastFailure_;
  DeviceLossHandler lossHandler_;

  std::mutex cycleMutex_;  // held through a cycle, so that stop() can wait for it to end
  std::vector<int16_t> playBuffer_;
  std::vector<int16_t> captureBuffer_;
  std::atomic<float> cpuLoad_{0};
  std::atomic<float> maxCpuLoad_{0};
};

}  // namespace tlk
