#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "Platform/Audio/AudioTypes.h"

namespace tlk {

class TLKExternalAudioTrack;
class TLKLogger;

// Results of the external-audio operations.
enum TLKExternalAudioResult : int32_t {
  TLKExternalAudioResultOK = 0,
  TLKExternalAudioResultNoTrack = -10001,
  TLKExternalAudioResultTooShort = -10002,
  TLKExternalAudioResultOddLength = -10003,
};

// The application's own sounds for the loudspeaker: numbered tracks, and per playback request the
// clamped sum of the tracks that have a whole block queued. Heard locally only.
//
// The lock guards the track table. The playback thread holds it while it takes the blocks, so a track
// is never destroyed under it; pushes look their track up under it and convert outside it.
class TLKExternalAudio {
 public:
  // More tracks than this still work but are warned about.
  static constexpr size_t kTracksWarnAbove = 5;
  // Playback blocks up to this many samples (85 ms at 48000 Hz) need no allocation but the result.
  static constexpr size_t kPreparedBlockSamples = 4096;

  // Tracks convert to `sampleRate`, the rate of the call's audio.
  explicit TLKExternalAudio(TLKLogger& logger, int32_t sampleRate = 48000);
  ~TLKExternalAudio();
  TLKExternalAudio(const TLKExternalAudio&) = delete;
  TLKExternalAudio& operator=(const TLKExternalAudio&) = delete;

  // The new track's id (ids start at 1 and are never reused); 0 when no track could be made.
  int32_t createTrack(const AudioStreamBasicDescription& format);
  int32_t destroyTrack(int32_t trackId);
  // 16-bit PCM in the track's format: at least 4 bytes, an even count.
  int32_t mixAudio(std::span<const uint8_t> pcm, int32_t trackId);
  int32_t setAudioVolume(float volume, int32_t trackId);

  // Playback thread: one block of `size` bytes, or none when no track has a whole block.
  std::optional<std::vector<int16_t>> getAudioDataOfSize(int32_t size);
  // After an audio route change: every track keeps at most 150 ms queued.
  void resetBuffer();

 private:
  std::shared_ptr<TLKExternalAudioTrack> track(int32_t trackId) const;

  TLKLogger& logger_;
  const int32_t sampleRate_;
  mutable std::mutex mutex_;  // guards everything below
  int32_t trackCount_ = 0;
  std::map<int32_t, std::shared_ptr<TLKExternalAudioTrack>> tracks_;
  // Work areas of the playback thread.
  std::vector<int32_t> sums_;
  std::vector<int16_t> trackBlock_;
};

}  // namespace tlk
