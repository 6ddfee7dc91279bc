/*
 * Builds and drives a platform audio graph that holds one voice-processing I/O unit. AUGraphCreate
 * creates, configures and initializes the unit, pointing its capture and playback callbacks at
 * this object. Start, stop and destroy then act on that graph under mutex_. Captured blocks go
 * from the device thread through recordingCallback and record into captureArea_, and from there to
 * the delegate. Playback buffers go from playbackCallback to the delegate to be filled. A start
 * that leaves the graph stopped is announced by notification and retried on retryQueue_. A
 * generation counter makes sure only the latest start's retry can act.
 */
#include "Audio/TLKAudioGraph.h"

#include <cstring>

#include "Platform/Audio/AudioDevice.h"
#include "Runtime/NotificationCenter.h"
#include "Runtime/Queue.h"
#include "Transport/TLKLog.h"

// The operations of this class share names with the platform calls they make (AUGraphStart, ...), so
// platform calls are written qualified.
namespace tlk {

// Logs a failing platform call under the calling operation's name; true when it failed.
#define AU_FAILED(status, step) failed((status), (step), __func__, __LINE__)

std::shared_ptr<TLKAudioGraph> TLKAudioGraph::init(int32_t sampleRate,
                                                   const TLKAudioGraphEnvironment& environment) {
  // The constructor is private, so make_shared cannot reach it. The graph must be owned by a
  // shared_ptr because retries use weak_from_this.
  return std::shared_ptr<TLKAudioGraph>(new TLKAudioGraph(sampleRate, environment));
}

TLKAudioGraph::TLKAudioGraph(int32_t sampleRate, const TLKAudioGraphEnvironment& environment)
    : sampleRate_(sampleRate),
      devices_(environment.devices),
      logger_(environment.logger),
      notifications_(environment.notifications),
      retryQueue_(environment.retryQueue),
      captureArea_(new int16_t[kCaptureAreaBytes / 2]()) {
  // The list's only buffer is one channel over the whole area. record resizes it for each block.
  audioBufferList_.buffers[0] = {1, kCaptureAreaBytes, captureArea_.get()};
}

TLKAudioGraph::~TLKAudioGraph() {
  TLK_LOG(logger_, TLKLogLevelInfo, "dealloc: TLKAudioGraph");
  // A graph dropped without AUGraphDestroy must not leave its device calling into this object.
  if (auGraph_) tlk::DisposeAUGraph(auGraph_);
}

bool TLKAudioGraph::failed(OSStatus status, const char* step, const char* function, int line) {
  if (status == noErr) return false;
  logger_.print(TLKLogLevelError, function, line, format("AUGraph: %@: Error status = %i", step, status));
  return true;
}

void TLKAudioGraph::AUGraphCreate() {
  using enum AudioUnitProperty;
  using enum AudioUnitScope;
  std::lock_guard lock(mutex_);
  if (auGraph_) {
    TLK_LOG(logger_, TLKLogLevelWarning, "AUGraph: Cannot create AUGraph already created");
    return;
  }
  // Creating clears the previous start state and moves the generation on, so a retry still queued
  // from before cannot start this graph.
  startFailed_ = false;
  startCount_ = 0;
  ++startGeneration_;

  // Every step runs even when an earlier one failed; each failure is logged.
  AU_FAILED(tlk::NewAUGraph(devices_, &auGraph_), "NewAUGraph");
  const AudioComponentDescription voiceIO{kAudioUnitTypeOutput, kAudioUnitSubTypeVoiceProcessingIO,
                                          kAudioUnitManufacturerSystem};
  AU_FAILED(tlk::AUGraphAddNode(auGraph_, &voiceIO, &ioNode_), "AUGraphAddNode ioNode");
  AU_FAILED(tlk::AUGraphOpen(auGraph_), "AUGraphOpen");
  AudioUnit unit = nullptr;
  AU_FAILED(tlk::AUGraphNodeInfo(auGraph_, ioNode_, nullptr, &unit), "AUGraphNodeInfo ioUnit");
  // ioUnit_ is atomic because record reads it on the capture thread without taking mutex_.
  ioUnit_ = unit;

  const uint32_t on = 1;
  const uint32_t off = 0;
  // Element 1 is the microphone side and element 0 the speaker side of the I/O unit; both
  // directions are enabled.
  AU_FAILED(tlk::AudioUnitSetProperty(unit, EnableIO, Input, 1, &on, sizeof on), "mIoUnit Input EnableIO");
  AU_FAILED(tlk::AudioUnitSetProperty(unit, EnableIO, Output, 0, &on, sizeof on), "mIoUnit Output EnableIO");
  if (usingAudioProcessingUnitForEchoCancel_) {
    AU_FAILED(tlk::AudioUnitSetProperty(unit, VoiceProcessingEnableAGC, Global, 0, &on, sizeof on),
              "mIoUnit Global VoiceProcessingEnableAGC OutputBus");
    AU_FAILED(tlk::AudioUnitSetProperty(unit, BypassVoiceProcessing, Global, 1, &off, sizeof off),
              "mIoUnit Global BypassVoiceProcessing IutputBus");
  } else {
    // Unprocessed audio for the software echo canceller.
    AU_FAILED(tlk::AudioUnitSetProperty(unit, BypassVoiceProcessing, Global, 1, &on, sizeof on),
              "mIoUnit Global BypassVoiceProcessing IutputBus");
  }

  // The same 16-bit mono format is used for what capture hands us (output scope of element 1) and
  // what playback takes from us (input scope of element 0).
  const AudioStreamBasicDescription format = linearPcm16Mono(sampleRate_);
  AU_FAILED(tlk::AudioUnitSetProperty(unit, StreamFormat, Output, 1, &format, sizeof format),
            "mIoUnit Output StreamFormat");
  AU_FAILED(tlk::AudioUnitSetProperty(unit, StreamFormat, Input, 0, &format, sizeof format),
            "mIoUnit Input StreamFormat");

  const AURenderCallbackStruct record{recordingCallback, this};
  AU_FAILED(tlk::AudioUnitSetProperty(unit, SetInputCallback, Output, 1, &record, sizeof record),
            "set record callback");
  const AURenderCallbackStruct play{playbackCallback, this};
  AU_FAILED(tlk::AudioUnitSetProperty(unit, SetRenderCallback, Input, 0, &play, sizeof play),
            "set playback callback");
  // The unit allocates no capture buffer of its own; record supplies captureArea_ to each render.
  AU_FAILED(tlk::AudioUnitSetProperty(unit, ShouldAllocateBuffer, Output, 1, &off, sizeof off),
            "set record buffer");

  AU_FAILED(tlk::AUGraphInitialize(auGraph_), "AUGraphInitialize");
}

void TLKAudioGraph::AUGraphStart() {
  bool announce;
  {
    std::lock_guard lock(mutex_);
    // The notification is posted after the lock is released, so observers do not run while mutex_
    // is held.
    announce = startLocked();
  }
  if (announce) announceStartFailure();
}

bool TLKAudioGraph::startLocked() {
  startFailed_ = false;
  // This attempt's generation goes with any retry it schedules.
  const uint64_t generation = ++startGeneration_;
  bool running = false;
  AU_FAILED(tlk::AUGraphIsRunning(auGraph_, &running), "AuGraphIsRunning");
  if (running) {
    TLK_LOG(logger_, TLKLogLevelWarning, "AUGraph: Cannot start already started AUGraph.");
    return false;
  }
  TLK_LOG(logger_, TLKLogLevelInfo, "AUGraph: AUGraph start...");
  AU_FAILED(tlk::AUGraphStart(auGraph_), "AUGraphStart");
  AU_FAILED(tlk::AUGraphIsRunning(auGraph_, &running), "AUGraphIsRunning");
  // Running after the start means it succeeded: nothing is announced or retried.
  if (running) return false;

  TLK_LOG(logger_, TLKLogLevelError, "AUGraph: is not running after Start!!!");
  startFailed_ = true;
  // The first failure retries after 1 second, the second after 2, and so on up to the 9th after 9
  // seconds. The 10th failure is still announced but gets no retry.
  const int32_t count = ++startCount_;
  if (count >= 1 && count <= kMaxStartRetries) {
    // Only this start's retry may run: a stop, a create or a later start moves the generation on.
    retryQueue_.after(count, [weak = weak_from_this(), generation] {
      if (auto self = weak.lock()) self->retryStart(generation);
    });
  }
  return true;
}

void TLKAudioGraph::retryStart(uint64_t generation) {
  bool announce;
  {
    std::lock_guard lock(mutex_);
    // A retry does nothing once the graph is destroyed, once a start or stop has cleared
    // startFailed_, or once anything has moved the generation on.
    if (!auGraph_ || !startFailed_ || generation != startGeneration_) return;
    TLK_LOG(logger_, TLKLogLevelWarning, "AUGraph: try to restart after %d seconds", startCount_.load());
    // startLocked moves the generation on again and, if it fails once more, queues the next retry
    // with the count one higher.
    announce = startLocked();
  }
  if (announce) announceStartFailure();
}

void TLKAudioGraph::announceStartFailure() {
  notifications_.post(kPXDeviceEventInCallNotification, this, Dict{{"event", kDeviceEventAudioStartFailed}});
}

void TLKAudioGraph::AUGraphStop() {
  std::lock_guard lock(mutex_);
  // Stopping cancels any pending retry by moving the generation on, and resets the retry count for
  // the next start.
  startFailed_ = false;
  startCount_ = 0;
  ++startGeneration_;
  bool running = false;
  AU_FAILED(tlk::AUGraphIsRunning(auGraph_, &running), "AUGraphIsRunning");
  if (running) {
    TLK_LOG(logger_, TLKLogLevelInfo, "AUGraph: stop...");
    AU_FAILED(tlk::AUGraphStop(auGraph_), "AUGraphStop");
  } else {
    TLK_LOG(logger_, TLKLogLevelWarning, "AUGraph: Cannot stop already stopped AUGraph.");
  }
}

void TLKAudioGraph::AUGraphDestroy() {
  std::lock_guard lock(mutex_);
  bool initialized = false;
  // Teardown runs in reverse order of creation: uninitialize, close, remove the node, then
  // dispose. The first two are skipped with a warning when already undone.
  AU_FAILED(tlk::AUGraphIsInitialized(auGraph_, &initialized), "AUGraphIsInitialized");
  if (initialized) {
    AU_FAILED(tlk::AUGraphUninitialize(auGraph_), "AUGraphUninitialize");
  } else {
    TLK_LOG(logger_, TLKLogLevelWarning, "AUGraph: Cannot uninitialize AUGraph as it's uninitialized");
  }
  bool open = false;
  AU_FAILED(tlk::AUGraphIsOpen(auGraph_, &open), "AUGraphIsOpen");
  if (open) {
    AU_FAILED(tlk::AUGraphClose(auGraph_), "AUGraphClose");
  } else {
    TLK_LOG(logger_, TLKLogLevelWarning, "AUGraph: Cannot close AUGraph as it's closed");
  }
  AU_FAILED(tlk::AUGraphRemoveNode(auGraph_, ioNode_), "AUGraphRemoveNode");
  AU_FAILED(tlk::DisposeAUGraph(auGraph_), "DisposeAUGraph");
  // With the handle cleared, the destructor skips its dispose, and retryStart returns early.
  auGraph_ = nullptr;
  ioUnit_ = nullptr;
}

bool TLKAudioGraph::isAUGraphRunning() {
  std::lock_guard lock(mutex_);
  bool running = false;
  AU_FAILED(tlk::AUGraphIsRunning(auGraph_, &running), "AUGraphIsRunning");
  return running;
}

float TLKAudioGraph::GetCPULoad() {
  std::lock_guard lock(mutex_);
  float load = 0;
  AU_FAILED(tlk::AUGraphGetCPULoad(auGraph_, &load), "AUGraphGetCPULoad");
  return load;
}

float TLKAudioGraph::GetMaxCPULoad() {
  std::lock_guard lock(mutex_);
  float load = 0;
  AU_FAILED(tlk::AUGraphGetMaxCPULoad(auGraph_, &load), "AUGraphGetMaxCPULoad");
  return load;
}

std::weak_ptr<TLKAudioGraphDelegate> TLKAudioGraph::delegate() const {
  // The delegate is read on the device threads while control threads may replace it, so it is
  // copied under its own lock.
  std::lock_guard lock(delegateMutex_);
  return delegate_;
}

void TLKAudioGraph::setDelegate(std::weak_ptr<TLKAudioGraphDelegate> delegate) {
  std::lock_guard lock(delegateMutex_);
  delegate_ = std::move(delegate);
}

OSStatus TLKAudioGraph::recordingCallback(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                                          const AudioTimeStamp* inTimeStamp, uint32_t inBusNumber,
                                          uint32_t inNumberFrames, AudioBufferList* /*ioData*/) {
  auto* graph = static_cast<TLKAudioGraph*>(inRefCon);
  // The context is the `this` registered in AUGraphCreate.
  if (!graph) {
    TLKPrintLog(TLKLogLevelError, __func__, __LINE__, "AUGraph: error inRefCon in recordingCallback");
    return noErr;
  }
  graph->record(ioActionFlags, inTimeStamp, inBusNumber, inNumberFrames);
  return noErr;
}

void TLKAudioGraph::record(AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp* inTimeStamp,
                           uint32_t inBusNumber, uint32_t inNumberFrames) {
  if (!captureArea_) {
    TLK_LOG(logger_, TLKLogLevelError, "AUGraph: NULL bufferList in recordingCallback");
    return;
  }
  // The area holds 4096 samples; a longer block would be written past its end.
  uint32_t frames = inNumberFrames;
  // A block of 5000 frames is cut to 4096. The warning is logged only when the oversized length
  // changes, so a steady oversize logs once.
  if (frames > kCaptureAreaBytes / 2) {
    if (frames != lastClippedFrames_) {
      TLK_LOG(logger_, TLKLogLevelWarning, "AUGraph: capture block of %u frames clipped to %u", frames,
              kCaptureAreaBytes / 2);
    }
    lastClippedFrames_ = frames;
    frames = kCaptureAreaBytes / 2;
  } else {
    lastClippedFrames_ = 0;
  }
  AudioBuffer& buffer = audioBufferList_.buffers[0];
  // The size is set to this block's length before every render.
  buffer = {1, frames * 2, captureArea_.get()};
  if (AU_FAILED(tlk::AudioUnitRender(ioUnit_.load(), ioActionFlags, inTimeStamp, inBusNumber, frames,
                                     &audioBufferList_),
                "AudioUnitRender")) {
    // The area still holds an earlier block, which must not go out again as new audio.
    buffer = {1, frames * 2, captureArea_.get()};
    std::memset(captureArea_.get(), 0, buffer.dataByteSize);
  }
  // The delegate gets the block even after a failed render, as silence.
  processRecordingData();
}

void TLKAudioGraph::processRecordingData() {
  if (auto delegate = this->delegate().lock()) delegate->onNewAudioRecordingData(audioBufferList_.buffers[0]);
}

OSStatus TLKAudioGraph::playbackCallback(void* inRefCon, AudioUnitRenderActionFlags* /*ioActionFlags*/,
                                         const AudioTimeStamp* /*inTimeStamp*/, uint32_t /*inBusNumber*/,
                                         uint32_t /*inNumberFrames*/, AudioBufferList* ioData) {
  if (auto* graph = static_cast<TLKAudioGraph*>(inRefCon)) graph->requestPlayingData(ioData);
  return noErr;
}

void TLKAudioGraph::requestPlayingData(AudioBufferList* ioData) {
  // Without a buffer there is nothing to fill.
  if (!ioData || ioData->numberBuffers == 0) return;
  AudioBuffer& buffer = ioData->buffers[0];
  if (auto delegate = this->delegate().lock()) {
    delegate->onRequestAudioPlaybackData(buffer);
  } else if (buffer.data) {
    // Without a delegate the device is given silence instead of whatever the buffer held.
    std::memset(buffer.data, 0, buffer.dataByteSize);
  }
}

}  // namespace tlk
