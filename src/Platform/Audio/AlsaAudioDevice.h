#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Platform/Audio/AudioDevice.h"

namespace tlk {

class AlsaPcm;

// A sound card through ALSA: 16-bit mono at the stream's rate (48 kHz for calls) in 10 ms periods,
// on a real-time thread of its own that plays one block (asking its client to fill it) and then
// captures one, paced by the card. An underrun or overrun is recovered and counted; a card that goes
// away mid-stream stops the device and is reported to the loss handler. It is also its own audio
// system: it serves units of the voice-processing I/O kind. There is no voice processing on a plain
// card: the switches are recorded only, so calls on it want the software echo canceller.
class AlsaAudioDevice final : public AudioDevice,
                              public AudioDeviceProvider,
                              public std::enable_shared_from_this<AlsaAudioDevice> {
 public:
  struct Options {
    // An ALSA PCM name for both directions: "default", "plughw:1,0", or a PCM of the configuration.
    std::string pcmName = "default";
    int32_t periodsPerBuffer = 4;
  };

  static std::shared_ptr<AlsaAudioDevice> create(Options options);
  ~AlsaAudioDevice() override;

  const std::string& pcmName() const { return options_.pcmName; }
  // Underruns and overruns recovered since the device was made.
  int64_t xrunCount() const { return xruns_.load(); }
  int64_t cyclesRun() const { return cycles_.load(); }

  // AudioDevice
  OSStatus start(const AudioDeviceStream& stream, AudioDeviceClient& client) override;
  void stop() override;
  bool isRunning() const override;
  void setBypassVoiceProcessing(bool) override {}
  void setAutomaticGainControl(bool) override {}
  float cpuLoad() const override { return cpuLoad_.load(); }
  float maxCpuLoad() const override { return maxCpuLoad_.load(); }

  // AudioDeviceProvider
  std::shared_ptr<AudioDevice> openAudioDevice(const AudioComponentDescription& description) override;
  void setDeviceLossHandler(DeviceLossHandler handler) override;
  std::string lastFailure() const override;

 private:
  explicit AlsaAudioDevice(Options options) : options_(std::move(options)) {}
  void run(AudioDeviceStream stream, AudioDeviceClient* client, std::unique_ptr<AlsaPcm> playback,
           std::unique_ptr<AlsaPcm> capture);
  // 0 when the block went through, else the error that ends the stream.
  int transfer(AlsaPcm& pcm, std::span<int16_t> block);
  void lose(int error);
  void recordLoad(int64_t beganNs, int32_t frames, int32_t sampleRate);

  const Options options_;
  mutable std::mutex mutex_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopRequested_{false};
  std::string lastFailure_;
  DeviceLossHandler lossHandler_;
  std::atomic<int64_t> xruns_{0};
  std::atomic<int64_t> cycles_{0};
  std::atomic<float> cpuLoad_{0};
  std::atomic<float> maxCpuLoad_{0};
};

}  // namespace tlk
