/*
 * An ALSA device that serves both as the provider of the voice-processing unit and as that unit's
 * device. start opens playback and capture PCMs with a period of a hundredth of a second and hands
 * them to a worker thread. The worker loops, rendering and writing one block and then reading and
 * delivering one, until stop is requested or a transfer fails. The mutex guards the thread handle,
 * the loss handler and the failure text. A failure that stop did not cause goes to the loss
 * handler.
 */
#include "Platform/Audio/AlsaAudioDevice.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "Platform/Audio/AlsaPcm.h"

namespace tlk {

namespace {

int64_t steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A block that fails again right after its recovery ends the stream.
constexpr int kAttemptsPerBlock = 2;

}  // namespace

// Made only through shared_ptr, since openAudioDevice hands out shared_from_this.
std::shared_ptr<AlsaAudioDevice> AlsaAudioDevice::create(Options options) {
  return std::shared_ptr<AlsaAudioDevice>(new AlsaAudioDevice(std::move(options)));
}

AlsaAudioDevice::~AlsaAudioDevice() {
  stop();
  std::lock_guard lock(mutex_);
  // Released from its own callbacks: the thread ends on its own after this cycle.
  if (thread_.joinable()) thread_.detach();
}

OSStatus AlsaAudioDevice::start(const AudioDeviceStream& stream, AudioDeviceClient& client) {
  if (stream.sampleRate <= 0) return kAudioErrBadFormat;
  std::lock_guard lock(mutex_);
  if (running_) return kAudioErrDeviceBusy;
  if (thread_.joinable()) {
    // A start called from the worker's own callback cannot join that thread, so it is refused.
    if (thread_.get_id() == std::this_thread::get_id()) return kAudioErrCannotDoNow;
    thread_.join();  // a stream that ended by itself
  }
  // Example: 48000 Hz gives 480-frame periods. A rate under 100 gives 0 frames.
  const int32_t periodFrames = stream.sampleRate / 100;
  OSStatus status = noErr;
  std::unique_ptr<AlsaPcm> playback, capture;
  if (stream.playback) {
    playback = AlsaPcm::open(options_.pcmName, AlsaPcm::Direction::Playback, stream.sampleRate, periodFrames,
                             options_.periodsPerBuffer, &status, &lastFailure_);
    if (!playback) return status;
  }
  if (stream.capture) {
    capture = AlsaPcm::open(options_.pcmName, AlsaPcm::Direction::Capture, stream.sampleRate, periodFrames,
                            options_.periodsPerBuffer, &status, &lastFailure_);
    // A playback PCM opened above is released as the function returns.
    if (!capture) return status;
  }
  // Reset only once both PCMs are open, so a failed start keeps the reason that AlsaPcm::open
  // wrote.
  lastFailure_.clear();
  cpuLoad_ = 0;
  maxCpuLoad_ = 0;
  stopRequested_ = false;
  running_ = true;
  // The PCMs move into the thread, which owns them from here. The client is held by pointer and
  // must outlive the stream.
  thread_ =
      std::thread(&AlsaAudioDevice::run, this, stream, &client, std::move(playback), std::move(capture));
  return noErr;
}

void AlsaAudioDevice::stop() {
  std::thread ending;
  {
    std::lock_guard lock(mutex_);
    stopRequested_ = true;
    // From inside a cycle: that cycle ends, then the thread; the next start joins it.
    if (thread_.get_id() == std::this_thread::get_id()) {
      running_ = false;
      return;
    }
    // The handle is taken under the lock but joined outside it, so a worker inside lose, which
    // takes the mutex, cannot deadlock against stop.
    ending = std::move(thread_);
  }
  if (ending.joinable()) ending.join();
  running_ = false;
}

bool AlsaAudioDevice::isRunning() const {
  return running_;
}

void AlsaAudioDevice::run(AudioDeviceStream stream, AudioDeviceClient* client,
                          std::unique_ptr<AlsaPcm> playback, std::unique_ptr<AlsaPcm> capture) {
  const int32_t frames = stream.sampleRate / 100;
  std::vector<int16_t> played(size_t(frames), 0);
  std::vector<int16_t> captured(size_t(frames), 0);
  // One period of silence ahead keeps the card fed while the first block is made.
  int error = playback ? playback->prime(frames) : 0;
  if (error == 0 && capture) error = capture->prime(frames);
  double sampleTime = 0;
  while (error == 0 && !stopRequested_) {
    const int64_t beganNs = steadyNs();
    // The sample time counts frames since the stream began; the host time is in microseconds.
    const AudioTimeStamp time{sampleTime, beganNs / 1000};
    if (playback) {
      // Cleared each cycle, so a client that writes nothing plays silence.
      std::fill(played.begin(), played.end(), int16_t(0));
      client->renderPlayback(played, time);
      // A client that called stop from its callback ends the loop before its block is written.
      if (stopRequested_) break;
      if ((error = transfer(*playback, played)) != 0) break;
    }
    if (capture) {
      if ((error = transfer(*capture, captured)) != 0) break;
      if (stopRequested_) break;
      client->captureAvailable(captured, time);
    }
    ++cycles_;
    sampleTime += frames;
    recordLoad(beganNs, frames, stream.sampleRate);
  }
  // Only failures that stop did not ask for are reported as a device loss.
  if (error != 0 && !stopRequested_) lose(error);
  running_ = false;
}

int AlsaAudioDevice::transfer(AlsaPcm& pcm, std::span<int16_t> block) {
  int error = 0;
  for (int attempt = 0; attempt < kAttemptsPerBlock; ++attempt) {
    error = pcm.direction() == AlsaPcm::Direction::Playback ? pcm.write(block) : pcm.read(block);
    // Success and unrecoverable errors return at once. A recoverable error counts as an xrun and
    // the block is retried after recover. When the retry also fails recoverably, that error is
    // returned after its own recovery.
    if (error == 0 || !isRecoverableAlsaError(error)) return error;
    ++xruns_;
    if (const int recovered = pcm.recover(error); recovered < 0) return recovered;
  }
  return error;
}

void AlsaAudioDevice::lose(int error) {
  const std::string reason = "ALSA device \"" + options_.pcmName + "\" failed: " + alsaErrorText(error);
  DeviceLossHandler handler;
  {
    std::lock_guard lock(mutex_);
    lastFailure_ = reason;
    handler = lossHandler_;
  }
  running_ = false;
  // The handler runs on the worker thread with no lock held.
  if (handler) handler(kAudioErrNoDevice, reason);
}

void AlsaAudioDevice::recordLoad(int64_t beganNs, int32_t frames, int32_t sampleRate) {
  const double blockNs = double(frames) * 1e9 / sampleRate;
  // Example: 480 frames at 48000 Hz is a 10 ms block, so a cycle that took 2 ms records 0.2.
  const auto load = float(double(steadyNs() - beganNs) / blockNs);
  cpuLoad_ = load;
  if (load > maxCpuLoad_) maxCpuLoad_ = load;
}

std::shared_ptr<AudioDevice> AlsaAudioDevice::openAudioDevice(const AudioComponentDescription& description) {
  // Only the system voice-processing I/O unit maps to this device. Every other description gets
  // none, which AUGraph reports as kAudioErrNoDevice.
  const bool voiceIO = description.componentType == kAudioUnitTypeOutput &&
                       description.componentSubType == kAudioUnitSubTypeVoiceProcessingIO &&
                       description.componentManufacturer == kAudioUnitManufacturerSystem;
  return voiceIO ? shared_from_this() : nullptr;
}

void AlsaAudioDevice::setDeviceLossHandler(DeviceLossHandler handler) {
  std::lock_guard lock(mutex_);
  lossHandler_ = std::move(handler);
}

std::string AlsaAudioDevice::lastFailure() const {
  std::lock_guard lock(mutex_);
  return lastFailure_;
}

}  // namespace tlk
