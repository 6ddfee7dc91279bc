#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "Audio/TLKRingBuffer.h"
#include "Platform/Audio/AudioTypes.h"

struct SpeexResamplerState_;

namespace tlk {

class TLKLogger;

// One application sound source: PCM pushed in the application's format is down-mixed, scaled by the
// track's volume, resampled to the call's rate and queued; playback takes whole blocks. The newest
// audio wins when the application pushes faster than playback takes.
//
// Two locks: the conversion lock serialises pushes and format changes (the resampler is stateful);
// the ring lock is all the playback thread ever waits for, and it is held only for copies.
class TLKExternalAudioTrack {
 public:
  static constexpr int32_t kResamplerQuality = 5;
  // A route change keeps at most 150 ms queued, trimming 50 ms at a time.
  static constexpr int32_t kRouteChangeKeepMs = 150;
  static constexpr int32_t kRouteChangeTrimMs = 50;

  // Null (logged) when the resampler cannot be made.
  static std::unique_ptr<TLKExternalAudioTrack> make(int32_t trackId, TLKLogger& logger,
                                                     int32_t outputSampleRate = 48000);
  ~TLKExternalAudioTrack();
  TLKExternalAudioTrack(const TLKExternalAudioTrack&) = delete;
  TLKExternalAudioTrack& operator=(const TLKExternalAudioTrack&) = delete;

  // A refused format (logged) keeps the previous one. The same rate and channel count is no change.
  void setAudioFormat(const AudioStreamBasicDescription& format);
  // Interleaved 16-bit PCM in the track's format; a trailing partial frame is ignored.
  void putAudioData(std::span<const uint8_t> pcm);
  // Takes exactly `size` bytes into `out` when that much is queued; otherwise takes nothing.
  bool getAudioDataOfSize(int32_t size, std::span<int16_t> out);
  // Drops the oldest audio down to at most 150 ms, so that playback catches up after a route change.
  void resetBuffer();
  // 0.0 to 2.0; values outside are limited (logged), a value that is not a number is refused.
  void setVolume(float volume);

  int32_t trackId() const { return trackId_; }
  AudioStreamBasicDescription audioFormat() const;
  float volume() const { return volume_; }
  // Bytes queued for playback.
  int32_t availableDataSize() const;

 private:
  TLKExternalAudioTrack(int32_t trackId, TLKLogger& logger, int32_t outputSampleRate,
                        SpeexResamplerState_* resampler);
  bool isAcceptable(const AudioStreamBasicDescription& format) const;
  void queue(const int16_t* samples, uint32_t count);

  const int32_t trackId_;
  TLKLogger& logger_;
  const int32_t outputSampleRate_;
  std::atomic<float> volume_{1.0f};

  mutable std::mutex convertMutex_;  // guards the resampler, the format and putCount_
  SpeexResamplerState_* resampler_;
  AudioStreamBasicDescription audioFormat_;
  int32_t putCount_ = 0;

  mutable std::mutex ringMutex_;  // guards the ring and getCount_
  TLKRingBuffer ringBuffer_;
  int32_t getCount_ = 0;
};

}  // namespace tlk
