#pragma once

#include <array>
#include <cstdint>

// Value types of the audio-unit layer: statuses, stream formats, buffers, properties and callbacks.
namespace tlk {

using OSStatus = int32_t;
inline constexpr OSStatus noErr = 0;

// Failures the layer itself reports (a device or a scripted fault may report others).
enum AudioLayerStatus : OSStatus {
  kAudioErrBadParameter = -71001,
  kAudioErrNoSuchNode = -71002,
  kAudioErrNotOpen = -71003,
  kAudioErrNotInitialized = -71004,
  kAudioErrBadProperty = -71005,
  kAudioErrBadScopeOrElement = -71006,
  kAudioErrBadFormat = -71007,
  kAudioErrCannotDoNow = -71008,
  kAudioErrNoDevice = -71009,
  kAudioErrDeviceBusy = -71010,
  kAudioErrTooManyFrames = -71011,
};

constexpr uint32_t fourCharCode(const char (&code)[5]) {
  return uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 |
         uint32_t(uint8_t(code[2])) << 8 | uint32_t(uint8_t(code[3]));
}

struct AudioComponentDescription {
  uint32_t componentType = 0;
  uint32_t componentSubType = 0;
  uint32_t componentManufacturer = 0;
};
inline constexpr uint32_t kAudioUnitTypeOutput = fourCharCode("auou");
inline constexpr uint32_t kAudioUnitSubTypeVoiceProcessingIO = fourCharCode("vpio");
// The platform's own units.
inline constexpr uint32_t kAudioUnitManufacturerSystem = fourCharCode("appl");

inline constexpr uint32_t kAudioFormatLinearPCM = fourCharCode("lpcm");
inline constexpr uint32_t kAudioFormatFlagIsSignedInteger = 4;
inline constexpr uint32_t kAudioFormatFlagIsPacked = 8;

struct AudioStreamBasicDescription {
  double sampleRate = 0;
  uint32_t formatID = 0;
  uint32_t formatFlags = 0;
  uint32_t bytesPerPacket = 0;
  uint32_t framesPerPacket = 0;
  uint32_t bytesPerFrame = 0;
  uint32_t channelsPerFrame = 0;
  uint32_t bitsPerChannel = 0;
};

// Packed signed 16-bit mono PCM: the one sample format of the call's audio.
constexpr AudioStreamBasicDescription linearPcm16Mono(double sampleRate) {
  return {.sampleRate = sampleRate,
          .formatID = kAudioFormatLinearPCM,
          .formatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked,
          .bytesPerPacket = 2,
          .framesPerPacket = 1,
          .bytesPerFrame = 2,
          .channelsPerFrame = 1,
          .bitsPerChannel = 16};
}

struct AudioBuffer {
  uint32_t numberChannels = 1;
  uint32_t dataByteSize = 0;
  void* data = nullptr;
};

// The layer carries one interleaved buffer per list.
struct AudioBufferList {
  uint32_t numberBuffers = 1;
  std::array<AudioBuffer, 1> buffers{};
};

struct AudioTimeStamp {
  double sampleTime = 0;   // frames since the device started
  int64_t hostTimeUs = 0;  // the runtime's monotonic time of the block
};

using AudioUnitRenderActionFlags = uint32_t;

// Called on the device's audio thread. The input callback gets no buffers (`ioData` null) and pulls the
// captured block with AudioUnitRender; the render callback fills `ioData`.
using AURenderCallback = OSStatus (*)(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                                      const AudioTimeStamp* inTimeStamp, uint32_t inBusNumber,
                                      uint32_t inNumberFrames, AudioBufferList* ioData);
struct AURenderCallbackStruct {
  AURenderCallback inputProc = nullptr;
  void* inputProcRefCon = nullptr;
};

enum class AudioUnitProperty : uint32_t {
  EnableIO,                  // uint32_t 0/1: input scope element 1 (microphone), output scope element 0
  StreamFormat,              // AudioStreamBasicDescription: output scope element 1, input scope element 0
  SetInputCallback,          // AURenderCallbackStruct, element 1
  SetRenderCallback,         // AURenderCallbackStruct, input scope element 0
  ShouldAllocateBuffer,      // uint32_t 0/1, output scope element 1
  VoiceProcessingEnableAGC,  // uint32_t 0/1, global scope
  BypassVoiceProcessing,     // uint32_t 0/1, global scope
};
enum class AudioUnitScope : uint32_t { Global, Input, Output };
using AudioUnitElement = uint32_t;

struct AudioUnitPropertyAddress {
  AudioUnitProperty property;
  AudioUnitScope scope;
  AudioUnitElement element;
  bool operator==(const AudioUnitPropertyAddress&) const = default;
};

// Every operation of the layer, so that an audio system can refuse any of them.
enum class AudioOperation {
  NewAUGraph,
  AUGraphAddNode,
  AUGraphOpen,
  AUGraphNodeInfo,
  AudioUnitSetProperty,
  AUGraphInitialize,
  AUGraphStart,
  AUGraphStop,
  AUGraphIsRunning,
  AudioUnitRender,
  AUGraphIsInitialized,
  AUGraphUninitialize,
  AUGraphIsOpen,
  AUGraphClose,
  AUGraphRemoveNode,
  DisposeAUGraph,
  AUGraphGetCPULoad,
  AUGraphGetMaxCPULoad,
};

}  // namespace tlk
