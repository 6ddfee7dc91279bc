/*
 * Implements the duplex I/O unit. setProperty checks the raw bytes and passes them to setters for
 * switches, formats and callbacks, most of which refuse changes once initialize has run. start
 * hands the device one rate and the enabled directions, with the unit as its client. On each
 * device cycle renderPlayback asks the render callback for speaker samples, and captureAvailable
 * exposes the microphone block while the input callback runs; that callback fetches the samples by
 * calling render on bus 1.
 */
#include "Platform/Audio/IOUnit.h"

#include <algorithm>
#include <cstring>

namespace tlk {

namespace {

// The size must match exactly: a uint32_t switch has to arrive as 4 bytes.
template <typename T>
bool readValue(const void* data, uint32_t dataSize, T& out) {
  if (!data || dataSize != sizeof(T)) return false;
  std::memcpy(&out, data, sizeof(T));
  return true;
}

// Every field is compared with the mono 16-bit description at the format's own rate, so only the
// rate may vary.
bool isPcm16Mono(const AudioStreamBasicDescription& f) {
  const auto expected = linearPcm16Mono(f.sampleRate);
  return f.sampleRate > 0 && f.formatID == expected.formatID && f.formatFlags == expected.formatFlags &&
         f.bytesPerPacket == expected.bytesPerPacket && f.framesPerPacket == expected.framesPerPacket &&
         f.bytesPerFrame == expected.bytesPerFrame && f.channelsPerFrame == expected.channelsPerFrame &&
         f.bitsPerChannel == expected.bitsPerChannel;
}

// Compares scope and element only; callers have already matched the property.
bool is(const AudioUnitPropertyAddress& a, AudioUnitScope scope, AudioUnitElement element) {
  return a.scope == scope && a.element == element;
}

}  // namespace

OpaqueAudioUnit::OpaqueAudioUnit(std::shared_ptr<AudioDeviceProvider> provider,
                                 std::shared_ptr<AudioDevice> device)
    : provider_(std::move(provider)), device_(std::move(device)) {}

// The device was started with this unit as its client, so it is stopped before the unit goes.
OpaqueAudioUnit::~OpaqueAudioUnit() {
  stop();
}

OSStatus OpaqueAudioUnit::setProperty(const AudioUnitPropertyAddress& address, const void* data,
                                      uint32_t dataSize) {
  switch (address.property) {
    case AudioUnitProperty::StreamFormat: {
      AudioStreamBasicDescription format;
      return readValue(data, dataSize, format) ? setFormat(address, format) : kAudioErrBadParameter;
    }
    case AudioUnitProperty::SetInputCallback:
    case AudioUnitProperty::SetRenderCallback: {
      AURenderCallbackStruct callback;
      return readValue(data, dataSize, callback) ? setCallback(address, callback) : kAudioErrBadParameter;
    }
    case AudioUnitProperty::EnableIO:
    case AudioUnitProperty::ShouldAllocateBuffer:
    case AudioUnitProperty::VoiceProcessingEnableAGC:
    case AudioUnitProperty::BypassVoiceProcessing: {
      uint32_t value;
      return readValue(data, dataSize, value) ? setSwitch(address, value) : kAudioErrBadParameter;
    }
  }
  // Properties outside the cases above are refused.
  return kAudioErrBadProperty;
}

OSStatus OpaqueAudioUnit::setSwitch(const AudioUnitPropertyAddress& address, uint32_t value) {
  // Any nonzero value counts as on.
  const bool on = value != 0;
  switch (address.property) {
    case AudioUnitProperty::EnableIO:
      if (initialized_) return kAudioErrCannotDoNow;
      // Input scope element 1 is the microphone and output scope element 0 the speaker; other
      // pairs are refused.
      if (is(address, AudioUnitScope::Input, 1)) {
        captureEnabled_ = on;
      } else if (is(address, AudioUnitScope::Output, 0)) {
        playbackEnabled_ = on;
      } else {
        return kAudioErrBadScopeOrElement;
      }
      return noErr;
    case AudioUnitProperty::ShouldAllocateBuffer:
      if (initialized_) return kAudioErrCannotDoNow;
      if (!is(address, AudioUnitScope::Output, 1)) return kAudioErrBadScopeOrElement;
      shouldAllocateBuffer_ = on;
      return noErr;
    // AGC and bypass go straight to the device and, unlike the other settings, may change after
    // initialize.
    case AudioUnitProperty::VoiceProcessingEnableAGC:
      if (address.scope != AudioUnitScope::Global) return kAudioErrBadScopeOrElement;
      device_->setAutomaticGainControl(on);
      return noErr;
    case AudioUnitProperty::BypassVoiceProcessing:
      if (address.scope != AudioUnitScope::Global) return kAudioErrBadScopeOrElement;
      device_->setBypassVoiceProcessing(on);
      return noErr;
    default:
      return kAudioErrBadProperty;
  }
}

OSStatus OpaqueAudioUnit::setFormat(const AudioUnitPropertyAddress& address,
                                    const AudioStreamBasicDescription& format) {
  if (initialized_) return kAudioErrCannotDoNow;
  // Only the application's sides are settable: what the microphone delivers and what the speaker gets.
  AudioStreamBasicDescription* side = is(address, AudioUnitScope::Output, 1)  ? &captureFormat_
                                      : is(address, AudioUnitScope::Input, 0) ? &playbackFormat_
                                                                              : nullptr;
  if (!side) return kAudioErrBadScopeOrElement;
  // Either side accepts only mono 16-bit PCM.
  if (!isPcm16Mono(format)) return kAudioErrBadFormat;
  *side = format;
  return noErr;
}

OSStatus OpaqueAudioUnit::setCallback(const AudioUnitPropertyAddress& address,
                                      const AURenderCallbackStruct& callback) {
  if (initialized_) return kAudioErrCannotDoNow;
  // The input callback is taken on element 1 in any scope; the render callback only on input scope
  // element 0.
  if (address.property == AudioUnitProperty::SetInputCallback) {
    if (address.element != 1) return kAudioErrBadScopeOrElement;
    inputCallback_ = callback;
  } else {
    if (!is(address, AudioUnitScope::Input, 0)) return kAudioErrBadScopeOrElement;
    renderCallback_ = callback;
  }
  return noErr;
}

OSStatus OpaqueAudioUnit::initialize() {
  if (initialized_) return noErr;
  // The device runs one clock for both directions.
  if (captureEnabled_ && playbackEnabled_ && captureFormat_.sampleRate != playbackFormat_.sampleRate) {
    return kAudioErrBadFormat;
  }
  // The owned buffer exists only when capture is on and allocation was requested; render lends it
  // to callers that pass a null buffer.
  if (captureEnabled_ && shouldAllocateBuffer_) ownCaptureBuffer_.assign(kMaxFramesPerSlice, 0);
  initialized_ = true;
  return noErr;
}

void OpaqueAudioUnit::uninitialize() {
  // Stops first, so the device is not running while the owned buffer is released and settings
  // reopen.
  stop();
  ownCaptureBuffer_ = {};
  initialized_ = false;
}

OSStatus OpaqueAudioUnit::start() {
  if (!initialized_) return kAudioErrNotInitialized;
  if (running_) return noErr;
  // The device takes one rate: the capture format's when capture is on, otherwise the playback
  // format's.
  const double rate = captureEnabled_ ? captureFormat_.sampleRate : playbackFormat_.sampleRate;
  const OSStatus status = device_->start({int32_t(rate), captureEnabled_, playbackEnabled_}, *this);
  if (status != noErr) return status;
  running_ = true;
  return noErr;
}

void OpaqueAudioUnit::stop() {
  if (!running_) return;
  device_->stop();
  running_ = false;
}

bool OpaqueAudioUnit::isRunning() const {
  // True only while the unit started the device and the device still reports running.
  return running_ && device_->isRunning();
}

// Works only during the input callback, while capture_ holds the block; copies 2 bytes per frame,
// so 256 frames fill 512 bytes.
OSStatus OpaqueAudioUnit::render(AudioUnitRenderActionFlags* /*ioActionFlags*/,
                                 const AudioTimeStamp* /*inTimeStamp*/, uint32_t inBusNumber,
                                 uint32_t inNumberFrames, AudioBufferList* ioData) {
  if (!ioData || ioData->numberBuffers != 1) return kAudioErrBadParameter;
  if (inBusNumber != 1 || !captureEnabled_) return kAudioErrBadScopeOrElement;
  // An empty capture_ means no input callback is running, so there is nothing to fetch.
  if (capture_.empty()) return kAudioErrCannotDoNow;
  if (inNumberFrames > capture_.size()) return kAudioErrTooManyFrames;
  AudioBuffer& buffer = ioData->buffers[0];
  const uint32_t bytes = inNumberFrames * 2;
  // A null data pointer borrows the owned buffer, and the pointer stays in the caller's list
  // afterwards.
  if (!buffer.data) {
    if (!shouldAllocateBuffer_) return kAudioErrBadParameter;
    if (inNumberFrames > ownCaptureBuffer_.size()) return kAudioErrTooManyFrames;
    buffer.data = ownCaptureBuffer_.data();
    buffer.dataByteSize = bytes;
  }
  if (buffer.dataByteSize < bytes) return kAudioErrBadParameter;
  std::memcpy(buffer.data, capture_.data(), bytes);
  buffer.dataByteSize = bytes;
  buffer.numberChannels = 1;
  return noErr;
}

void OpaqueAudioUnit::renderPlayback(std::span<int16_t> block, const AudioTimeStamp& time) {
  // Without a render callback the device's block is left as it was given.
  if (!renderCallback_.inputProc) return;
  AudioBufferList list;
  // The device's block is lent to the callback as the list's one buffer, on bus 0.
  list.buffers[0] = {1, uint32_t(block.size_bytes()), block.data()};
  AudioUnitRenderActionFlags flags = 0;
  const OSStatus status = renderCallback_.inputProc(renderCallback_.inputProcRefCon, &flags, &time, 0,
                                                    uint32_t(block.size()), &list);
  // A failed render plays silence rather than whatever the callback left half written.
  if (status != noErr) std::fill(block.begin(), block.end(), int16_t(0));
}

void OpaqueAudioUnit::captureAvailable(std::span<const int16_t> block, const AudioTimeStamp& time) {
  if (!inputCallback_.inputProc) return;
  // capture_ points at the device's block only while the callback runs; the callback gets no
  // buffer list and must call render on bus 1 to pull samples.
  capture_ = block;
  AudioUnitRenderActionFlags flags = 0;
  inputCallback_.inputProc(inputCallback_.inputProcRefCon, &flags, &time, 1, uint32_t(block.size()), nullptr);
  capture_ = {};
}

}  // namespace tlk
