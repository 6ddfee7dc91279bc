#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "Platform/Audio/AudioTypes.h"

namespace tlk {

// What an I/O unit asks of a duplex device: 16-bit mono both ways at one rate.
struct AudioDeviceStream {
  int32_t sampleRate = 48000;
  bool capture = false;   // microphone on
  bool playback = false;  // loudspeaker on
};

// The I/O unit's side of a running device; called on the device's audio thread, once per cycle and in
// this order.
class AudioDeviceClient {
 public:
  virtual ~AudioDeviceClient() = default;
  // Fill the block the loudspeaker plays next (it arrives zeroed).
  virtual void renderPlayback(std::span<int16_t> block, const AudioTimeStamp& time) = 0;
  // The microphone's block of this cycle; valid only during the call.
  virtual void captureAvailable(std::span<const int16_t> block, const AudioTimeStamp& time) = 0;
};

// A duplex sound device. The virtual device is the first implementation; a sound-card back end is
// another.
class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  // Starts cycling; the client is called until stop() returns. One client at a time.
  virtual OSStatus start(const AudioDeviceStream& stream, AudioDeviceClient& client) = 0;
  // Once this returns no cycle runs any more, except that a call from inside a cycle lets that one end.
  virtual void stop() = 0;
  virtual bool isRunning() const = 0;
  virtual void setBypassVoiceProcessing(bool bypass) = 0;
  virtual void setAutomaticGainControl(bool enabled) = 0;
  // Processing time of a cycle as a fraction of the block's duration: the last cycle and the most since
  // the start.
  virtual float cpuLoad() const = 0;
  virtual float maxCpuLoad() const = 0;
};

// The machine's audio system as the graph layer sees it: it hands out devices for units and may refuse
// any operation of the layer (a busy device, or a test's scripted failure).
class AudioDeviceProvider {
 public:
  // Told, on the device's own thread, that a running device is gone (unplugged, its driver removed):
  // it has stopped and its next start fails until it is back.
  using DeviceLossHandler = std::function<void(OSStatus status, const std::string& reason)>;

  virtual ~AudioDeviceProvider() = default;
  // The device behind a unit of this kind, or null when the system has none.
  virtual std::shared_ptr<AudioDevice> openAudioDevice(const AudioComponentDescription& description) = 0;
  // The status the operation ends with before it does anything; noErr lets it run. `property` is given
  // for AudioUnitSetProperty.
  virtual OSStatus operationStatus(AudioOperation /*operation*/,
                                   const AudioUnitPropertyAddress* /*property*/) {
    return noErr;
  }
  // One handler at a time; an empty one stops the reports.
  virtual void setDeviceLossHandler(DeviceLossHandler /*handler*/) {}
  // Why the last start failed or the device was lost, for the user; empty when nothing failed.
  virtual std::string lastFailure() const { return {}; }
};

}  // namespace tlk
