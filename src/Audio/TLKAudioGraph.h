#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "Platform/Audio/AUGraph.h"

namespace tlk {

class AudioDeviceProvider;
class NotificationCenter;
class Queue;
class TLKLogger;

// Posted (object: the graph) when a start leaves the graph stopped; user info {"event": 90}.
inline constexpr const char* kPXDeviceEventInCallNotification = "PXDeviceEventInCallNotification";
inline constexpr int32_t kDeviceEventAudioStartFailed = 90;

// Gets the graph's blocks on the device's audio thread: 16-bit mono at the graph's rate, sizes in bytes.
class TLKAudioGraphDelegate {
 public:
  virtual ~TLKAudioGraphDelegate() = default;
  virtual void onNewAudioRecordingData(AudioBuffer& /*buffer*/) {}
  // Must fill the whole buffer.
  virtual void onRequestAudioPlaybackData(AudioBuffer& /*buffer*/) {}
};

// What a graph works with; the engine keeps one and makes a graph per start from it. All must outlive
// the graphs; retries run on `retryQueue` (the transport service's shared queue).
struct TLKAudioGraphEnvironment {
  std::shared_ptr<AudioDeviceProvider> devices;
  TLKLogger& logger;
  NotificationCenter& notifications;
  Queue& retryQueue;
};

// The device graph: one voice-processing I/O unit whose captured blocks go to the delegate and whose
// playback blocks the delegate fills. A start that leaves the graph stopped is announced and retried
// after 1, 2, ... 9 seconds. Create, start, stop and destroy come from control threads and must not be
// called from the delegate's callbacks.
class TLKAudioGraph : public std::enable_shared_from_this<TLKAudioGraph> {
 public:
  // The capture data area: 4096 samples.
  static constexpr uint32_t kCaptureAreaBytes = 8192;
  static constexpr int32_t kMaxStartRetries = 9;

  static std::shared_ptr<TLKAudioGraph> init(int32_t sampleRate, const TLKAudioGraphEnvironment& environment);
  ~TLKAudioGraph();
  TLKAudioGraph(const TLKAudioGraph&) = delete;
  TLKAudioGraph& operator=(const TLKAudioGraph&) = delete;

  void AUGraphCreate();
  void AUGraphStart();
  void AUGraphStop();
  void AUGraphDestroy();
  bool isAUGraphRunning();
  float GetCPULoad();
  float GetMaxCPULoad();

  // Hands the capture buffer to the delegate.
  void processRecordingData();
  // Hands the list's first buffer to the delegate (silence without one).
  void requestPlayingData(AudioBufferList* ioData);

  int32_t sampleRate() const { return sampleRate_; }
  bool usingAudioProcessingUnitForEchoCancel() const { return usingAudioProcessingUnitForEchoCancel_; }
  // Takes effect at the next AUGraphCreate.
  void setUsingAudioProcessingUnitForEchoCancel(bool enabled) {
    usingAudioProcessingUnitForEchoCancel_ = enabled;
  }
  std::weak_ptr<TLKAudioGraphDelegate> delegate() const;
  void setDelegate(std::weak_ptr<TLKAudioGraphDelegate> delegate);
  bool startFailed() const { return startFailed_; }
  int32_t startCount() const { return startCount_; }

  // The unit's callbacks; the context is the graph.
  static OSStatus recordingCallback(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                                    const AudioTimeStamp* inTimeStamp, uint32_t inBusNumber,
                                    uint32_t inNumberFrames, AudioBufferList* ioData);
  static OSStatus playbackCallback(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                                   const AudioTimeStamp* inTimeStamp, uint32_t inBusNumber,
                                   uint32_t inNumberFrames, AudioBufferList* ioData);

 private:
  TLKAudioGraph(int32_t sampleRate, const TLKAudioGraphEnvironment& environment);
  // True when the call failed; logs "AUGraph: <step>: Error status = <status>" under `function`.
  bool failed(OSStatus status, const char* step, const char* function, int line);
  // Returns true when the failure must be announced (after the lock is released).
  bool startLocked();
  void retryStart(uint64_t generation);
  void announceStartFailure();
  void record(AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp* inTimeStamp,
              uint32_t inBusNumber, uint32_t inNumberFrames);

  const int32_t sampleRate_;
  std::shared_ptr<AudioDeviceProvider> devices_;
  TLKLogger& logger_;
  NotificationCenter& notifications_;
  Queue& retryQueue_;

  std::mutex mutex_;  // the graph's control state below
  AUGraph auGraph_ = nullptr;
  AUNode ioNode_ = 0;
  // Starts counted from here on own the pending retries; stop, create and every start move it on.
  uint64_t startGeneration_ = 0;

  std::atomic<AudioUnit> ioUnit_{nullptr};
  std::atomic<bool> usingAudioProcessingUnitForEchoCancel_{true};
  std::atomic<bool> startFailed_{false};
  std::atomic<int32_t> startCount_{0};

  mutable std::mutex delegateMutex_;
  std::weak_ptr<TLKAudioGraphDelegate> delegate_;

  // Capture thread only.
  std::unique_ptr<int16_t[]> captureArea_;
  AudioBufferList audioBufferList_;
  uint32_t lastClippedFrames_ = 0;
};

}  // namespace tlk
