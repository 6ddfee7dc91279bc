/*
 * Simulates a duplex audio device driven by a repeating timer on its own serial queue. Start
 * snapshots the stream and client. Each 10 ms cycle asks the client for playback, records it to
 * the speaker sink and echo path, fills capture from the microphone plus echo, and hands capture
 * back. mutex_ guards shared state and is released around client callbacks, so the client may stop
 * or restart the device from inside them. cycleMutex_ is held for a whole cycle and taken before
 * mutex_, which lets stop wait for a cycle, and a run id tells a cycle whether its run is still
 * current.
 */
#include "Platform/Audio/VirtualAudioDevice.h"

#include <algorithm>
#include <chrono>

#include "Runtime/Runtime.h"

namespace tlk {

namespace {

int64_t steadyClockNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Frames in the first `cycles` cycles: a rate that is not a multiple of 100 spreads its remainder.
int64_t framesBefore(int64_t cycles, int32_t sampleRate) {
  // Integer division spreads the remainder. At 22050 Hz, cycles 0, 1 and 2 start at frames 0, 220
  // and 441, so successive cycles hold 220 and 221 frames.
  return cycles * sampleRate / 100;
}

size_t maxFramesPerCycle(int32_t sampleRate) {
  // The extra frame covers the longer cycles of such rates, for example 221 frames at 22050 Hz;
  // every per-cycle buffer is sized with this.
  return size_t(sampleRate / 100 + 1);
}

}  // namespace

std::shared_ptr<VirtualAudioDevice> VirtualAudioDevice::create(Runtime& runtime) {
  return create(runtime, Options{});
}

std::shared_ptr<VirtualAudioDevice> VirtualAudioDevice::create(Runtime& runtime, Options options) {
  // Uses plain new because the constructor is private. The shared_ptr is needed for weak_from_this
  // in start and shared_from_this in openAudioDevice.
  return std::shared_ptr<VirtualAudioDevice>(new VirtualAudioDevice(runtime, std::move(options)));
}

VirtualAudioDevice::VirtualAudioDevice(Runtime& runtime, Options options)
    : runtime_(runtime),
      options_(std::move(options)),
      queue_(runtime.makeSerialQueue(options_.queueLabel)),
      microphone_(std::make_shared<MicrophoneSource>(MicrophoneSource::silence())),
      speaker_(options_.speakerCapacityFrames) {
  // An empty clock function becomes the steady clock, so recordLoad can always call it.
  if (!options_.processingClockNs) options_.processingClockNs = steadyClockNs;
}

VirtualAudioDevice::~VirtualAudioDevice() {
  std::lock_guard lock(mutex_);
  // Cancelling stops further ticks; a tick that still fires finds its weak pointer expired.
  timer_.cancel();
}

void VirtualAudioDevice::setMicrophone(MicrophoneSource source) {
  // The source is built outside the lock. When the device is running, the source is prepared for
  // the current rate before being swapped in. A cycle already holding the old source keeps it
  // alive until that cycle ends.
  auto microphone = std::make_shared<MicrophoneSource>(std::move(source));
  std::lock_guard lock(mutex_);
  if (running_) microphone->prepare(stream_.sampleRate);
  microphone_ = std::move(microphone);
}

bool VirtualAudioDevice::setMicrophoneFile(const std::string& path, bool loop) {
  auto audio = readMonoAudioFile(path);
  // A read failure leaves the current microphone in place.
  if (!audio) return false;
  // The file's own sample rate travels with the samples; setMicrophone or start prepares the
  // source for the stream rate.
  setMicrophone(MicrophoneSource::samples(std::move(audio->samples), audio->sampleRate, loop));
  return true;
}

std::vector<int16_t> VirtualAudioDevice::speakerSamples() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so the caller can read it while cycles keep appending.
  return speaker_.samples();
}

int64_t VirtualAudioDevice::speakerDroppedFrames() const {
  std::lock_guard lock(mutex_);
  return speaker_.droppedFrames();
}

void VirtualAudioDevice::clearSpeakerSamples() {
  std::lock_guard lock(mutex_);
  speaker_.clear();
  // Resetting the start time makes the next recorded block begin a new timeline with no leading
  // silence.
  speakerStartUs_.reset();
}

std::optional<int64_t> VirtualAudioDevice::speakerStartUs() const {
  std::lock_guard lock(mutex_);
  return speakerStartUs_;
}

void VirtualAudioDevice::recordSpeaker(std::span<const int16_t> block, int32_t sampleRate) {
  const int64_t now = runtime_.clock().monotonicUs();
  if (!speakerStartUs_) {
    // The first block after a clear fixes the start of the timeline.
    speakerStartUs_ = now;
  } else if (now > speakerNextUs_) {
    // The device was stopped: the loudspeaker was silent meanwhile.
    const std::vector<int16_t> silence(size_t((now - speakerNextUs_) * sampleRate / 1000000));
    // The silence length is the gap times the rate: arriving 20000 µs late at 48000 Hz adds 960
    // zero frames, and a gap shorter than one frame adds nothing.
    speaker_.play(silence);
  }
  speaker_.play(block);
  // Expected end of this block: 480 frames at 48000 Hz put it 10000 µs after now, so a cycle that
  // arrives on time adds no silence.
  speakerNextUs_ = now + int64_t(block.size()) * 1000000 / sampleRate;
}

bool VirtualAudioDevice::setSpeakerFile(const std::string& path, int32_t sampleRate) {
  // The writer is created before locking, so opening the file does not hold up cycles. Attaching
  // it destroys any earlier writer, which closes that file.
  auto file = WavFileWriter::create(path, sampleRate);
  if (!file) return false;
  std::lock_guard lock(mutex_);
  speaker_.attachFile(std::move(file));
  return true;
}

void VirtualAudioDevice::closeSpeakerFile() {
  std::lock_guard lock(mutex_);
  // Dropping the writer closes the file and completes its header.
  speaker_.attachFile(nullptr);
}

void VirtualAudioDevice::setEchoPath(std::optional<EchoPathConfig> config) {
  std::lock_guard lock(mutex_);
  echoConfig_ = config;
  // A running device swaps in the new echo path at once; otherwise start builds it.
  if (running_) echo_ = makeEchoPath();
}

std::optional<EchoPath> VirtualAudioDevice::makeEchoPath() const {
  if (!echoConfig_) return std::nullopt;
  // Sized for the longest cycle at the stream's rate, so every cycle's block fits.
  return EchoPath(*echoConfig_, stream_.sampleRate, int32_t(maxFramesPerCycle(stream_.sampleRate)));
}

std::optional<bool> VirtualAudioDevice::bypassVoiceProcessing() const {
  std::lock_guard lock(mutex_);
  return bypass_;
}

std::optional<bool> VirtualAudioDevice::automaticGainControl() const {
  std::lock_guard lock(mutex_);
  return agc_;
}

void VirtualAudioDevice::setBypassVoiceProcessing(bool bypass) {
  std::lock_guard lock(mutex_);
  // Only stored; no cycle reads it.
  bypass_ = bypass;
}

void VirtualAudioDevice::setAutomaticGainControl(bool enabled) {
  std::lock_guard lock(mutex_);
  agc_ = enabled;
}

int64_t VirtualAudioDevice::cyclesRun() const {
  std::lock_guard lock(mutex_);
  return cyclesRun_;
}

AudioDeviceStream VirtualAudioDevice::stream() const {
  std::lock_guard lock(mutex_);
  return stream_;
}

bool VirtualAudioDevice::isRunning() const {
  std::lock_guard lock(mutex_);
  return running_;
}

OSStatus VirtualAudioDevice::start(const AudioDeviceStream& stream, AudioDeviceClient& client) {
  // A non-positive rate is refused before any lock is taken, leaving a running device untouched.
  if (stream.sampleRate <= 0) return kAudioErrBadFormat;
  // A cycle that stopped the device from its callback may still be running: its buffers are remade here.
  std::unique_lock cycleLock(cycleMutex_, std::defer_lock);
  // On the device's own queue, the calling cycle already holds cycleMutex_, and locking that
  // non-recursive mutex again would deadlock.
  if (!queue_->isCurrent()) cycleLock.lock();
  std::lock_guard lock(mutex_);
  // A second start while running leaves the first run in place.
  if (running_) return kAudioErrDeviceBusy;
  if (!plugged_) {
    lastFailure_ = "the virtual audio device is unplugged";
    return kAudioErrNoDevice;
  }
  lastFailure_.clear();
  running_ = true;
  // The new run id lets a cycle that began under an earlier run notice the restart.
  ++runId_;
  stream_ = stream;
  client_ = &client;
  cycleIndex_ = 0;
  // Buffers are resized for the new rate, and resetting cycleIndex_ above restarts frame numbering
  // at 0.
  playBuffer_.assign(maxFramesPerCycle(stream.sampleRate), 0);
  captureBuffer_.assign(maxFramesPerCycle(stream.sampleRate), 0);
  microphone_->prepare(stream.sampleRate);
  echo_ = makeEchoPath();
  cpuLoad_ = 0;
  maxCpuLoad_ = 0;
  // The timer holds only a weak pointer, so it never keeps the device alive; each tick runs one
  // cycle on the queue.
  timer_ = queue_->every(kCycleSeconds, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->cycle();
  });
  return noErr;
}

void VirtualAudioDevice::stop() {
  {
    std::lock_guard lock(mutex_);
    // Stopping a stopped device does nothing.
    if (!running_) return;
    running_ = false;
    client_ = nullptr;
    // With running_ cleared under the lock, any later cycle returns at its first check.
    timer_.cancel();
  }
  // Wait for a cycle in flight on the audio thread; from inside a cycle that cycle simply ends.
  if (!queue_->isCurrent()) {
    // Acquiring cycleMutex_ blocks until the current cycle releases it; the lock is then released
    // at once.
    std::lock_guard wait(cycleMutex_);
  }
}

void VirtualAudioDevice::unplug() {
  // The handler is copied under the lock and run later, so it is never called with mutex_ held.
  DeviceLossHandler handler;
  {
    std::lock_guard lock(mutex_);
    if (!plugged_) return;
    plugged_ = false;
    lastFailure_ = "the virtual audio device was unplugged";
    // An idle device only records the failure; its loss handler is not called.
    if (!running_) return;
    handler = lossHandler_;
  }
  // stop takes mutex_ itself, so it is called after the lock scope ends.
  stop();
  if (handler) {
    // Posted rather than called here, so the handler runs on the device's queue whichever thread
    // unplugged the device.
    queue_->async([handler] { handler(kAudioErrNoDevice, "the virtual audio device was unplugged"); });
  }
}

void VirtualAudioDevice::plugIn() {
  std::lock_guard lock(mutex_);
  // Plugging in does not restart the device; lastFailure_ stays set until the next successful
  // start clears it.
  plugged_ = true;
}

void VirtualAudioDevice::setDeviceLossHandler(DeviceLossHandler handler) {
  std::lock_guard lock(mutex_);
  lossHandler_ = std::move(handler);
}

std::string VirtualAudioDevice::lastFailure() const {
  std::lock_guard lock(mutex_);
  return lastFailure_;
}

bool VirtualAudioDevice::isCurrentRun(uint64_t run) const {
  std::lock_guard lock(mutex_);
  // False both after a stop and after a restart, since a restart bumps runId_.
  return running_ && runId_ == run;
}

void VirtualAudioDevice::cycle() {
  std::lock_guard cycleLock(cycleMutex_);
  // Taken after cycleMutex_, so time spent waiting for a start or stop is left out of the load.
  const int64_t beganNs = options_.processingClockNs();
  AudioDeviceClient* client;
  AudioDeviceStream stream;
  uint64_t run;
  std::shared_ptr<MicrophoneSource> microphone;
  int64_t firstFrame;
  int32_t frames;
  {
    std::lock_guard lock(mutex_);
    if (!running_) return;
    client = client_;
    stream = stream_;
    run = runId_;
    microphone = microphone_;
    firstFrame = framesBefore(cycleIndex_, stream.sampleRate);
    // Frame counts come from cumulative positions, so rounding never drifts over many cycles.
    frames = int32_t(framesBefore(++cycleIndex_, stream.sampleRate) - firstFrame);
  }
  const AudioTimeStamp time{double(firstFrame), runtime_.clock().monotonicUs()};
  const std::span<int16_t> playback(playBuffer_.data(), size_t(frames));
  const std::span<int16_t> capture(captureBuffer_.data(), size_t(frames));
  // Only this cycle's frames are zeroed, so the client and the microphone start from silence.
  std::fill(playback.begin(), playback.end(), int16_t(0));
  std::fill(capture.begin(), capture.end(), int16_t(0));

  // Called without mutex_, so the client may call stop or start from here.
  if (stream.playback) client->renderPlayback(playback, time);
  // The client may have stopped (and even restarted) the device from its callback.
  if (!isCurrentRun(run)) return;
  if (stream.capture) microphone->fill(capture);
  {
    std::lock_guard lock(mutex_);
    // Done under mutex_ because clearSpeakerSamples, setSpeakerFile and setEchoPath change the
    // sink and echo path from other threads.
    if (stream.playback) recordSpeaker(playback, stream.sampleRate);
    if (echo_) {
      echo_->play(playback);
      // The echo of this cycle's playback is mixed into capture after the microphone has filled
      // it.
      if (stream.capture) echo_->addTo(capture);
    }
    ++cyclesRun_;
  }
  // Capture is delivered outside the lock, after the speaker and echo have been updated.
  if (stream.capture) client->captureAvailable(capture, time);
  recordLoad(beganNs, frames, stream.sampleRate);
}

void VirtualAudioDevice::recordLoad(int64_t beganNs, int32_t frames, int32_t sampleRate) {
  // An empty cycle would divide by zero, so it leaves the load unchanged.
  if (frames <= 0) return;
  const double blockNs = double(frames) * 1e9 / sampleRate;
  // Load is processing time over the block's duration: 2 ms spent on 480 frames at 48000 Hz (10
  // ms) gives 0.2.
  const auto load = float(double(options_.processingClockNs() - beganNs) / blockNs);
  cpuLoad_ = load;
  // The maximum carries across cycles until start resets it.
  if (load > maxCpuLoad_) maxCpuLoad_ = load;
}

std::shared_ptr<AudioDevice> VirtualAudioDevice::openAudioDevice(
    const AudioComponentDescription& description) {
  const bool voiceIO = description.componentType == kAudioUnitTypeOutput &&
                       description.componentSubType == kAudioUnitSubTypeVoiceProcessingIO &&
                       description.componentManufacturer == kAudioUnitManufacturerSystem;
  // Any other component gets no device.
  return voiceIO ? shared_from_this() : nullptr;
}

OSStatus VirtualAudioDevice::operationStatus(AudioOperation operation,
                                             const AudioUnitPropertyAddress* property) {
  // The fault script decides the status of each operation.
  return faults_.take(operation, property);
}

}  // namespace tlk
