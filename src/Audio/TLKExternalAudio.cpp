/*
 * Keeps a numbered table of application sound tracks and mixes them for playback. Creation,
 * destruction, pushes and volume changes look a track up by id under the mutex, then work on a
 * shared_ptr outside it, so a removed track lives on until its last user lets go. The playback
 * call holds the mutex for the whole mix. It adds each track that hands over a full block into
 * 32-bit work areas, then clamps the sums into a new vector. Track ids come from a counter that
 * only increases.
 */
#include "Audio/TLKExternalAudio.h"

#include <algorithm>

#include "Audio/TLKExternalAudioTrack.h"
#include "Transport/TLKLog.h"

namespace tlk {

TLKExternalAudio::TLKExternalAudio(TLKLogger& logger, int32_t sampleRate)
    : logger_(logger),
      sampleRate_(sampleRate),
      sums_(kPreparedBlockSamples),
      trackBlock_(kPreparedBlockSamples) {}

TLKExternalAudio::~TLKExternalAudio() {
  TLK_LOG(logger_, TLKLogLevelInfo, "external audio: dealloc: TLKExternalAudio");
  // Tracks are moved out under the lock and released when the local map goes out of scope after
  // it, so no track destructor runs while the mutex is held.
  std::map<int32_t, std::shared_ptr<TLKExternalAudioTrack>> tracks;
  {
    std::lock_guard lock(mutex_);
    tracks.swap(tracks_);
  }
}

std::shared_ptr<TLKExternalAudioTrack> TLKExternalAudio::track(int32_t trackId) const {
  std::lock_guard lock(mutex_);
  auto found = tracks_.find(trackId);
  return found == tracks_.end() ? nullptr : found->second;
}

int32_t TLKExternalAudio::createTrack(const AudioStreamBasicDescription& format) {
  int32_t trackId;
  {
    std::lock_guard lock(mutex_);
    // Pre-increment makes the first id 1, which leaves 0 free to signal failure.
    trackId = ++trackCount_;
  }
  // Made outside the lock: the ring's allocation must not hold up playback.
  std::shared_ptr<TLKExternalAudioTrack> track = TLKExternalAudioTrack::make(trackId, logger_, sampleRate_);
  if (!track) return 0;  // the track has logged why
  track->setAudioFormat(format);
  size_t tracks;
  {
    std::lock_guard lock(mutex_);
    tracks_.emplace(trackId, std::move(track));
    tracks = tracks_.size();
  }
  TLK_LOG(logger_, TLKLogLevelInfo,
          "external audio: create track id:%d with audioFormat sampleRate:%f channels:%d bitsPerChannel:%d "
          "flag:%d, current valid tracks num:%d",
          trackId, format.sampleRate, int(format.channelsPerFrame), int(format.bitsPerChannel),
          int(format.formatFlags), int(tracks));
  if (tracks > kTracksWarnAbove) {
    TLK_LOG(logger_, TLKLogLevelWarning, "external audio: tracks number > 5, error possible!");
  }
  return trackId;
}

int32_t TLKExternalAudio::destroyTrack(int32_t trackId) {
  std::shared_ptr<TLKExternalAudioTrack> removed;
  {
    std::lock_guard lock(mutex_);
    if (auto found = tracks_.find(trackId); found != tracks_.end()) {
      removed = std::move(found->second);
      tracks_.erase(found);
    }
  }
  if (!removed) {
    TLK_LOG(logger_, TLKLogLevelWarning, "external audio: error destroy track:%d", trackId);
    return TLKExternalAudioResultNoTrack;
  }
  // A push still converting into it keeps it alive until it ends.
  removed.reset();
  TLK_LOG(logger_, TLKLogLevelInfo, "external audio: success destroy track:%d", trackId);
  return TLKExternalAudioResultOK;
}

int32_t TLKExternalAudio::mixAudio(std::span<const uint8_t> pcm, int32_t trackId) {
  // A push of 0 to 3 bytes is reported as too short, and any other odd count as odd; a 3-byte push
  // counts as too short even though it is also odd.
  if (pcm.size() <= 3 || pcm.size() % 2 != 0) {
    TLK_LOG(logger_, TLKLogLevelWarning, "external audio: error mix audio data length %ld", long(pcm.size()));
    return pcm.size() <= 3 ? TLKExternalAudioResultTooShort : TLKExternalAudioResultOddLength;
  }
  auto target = track(trackId);
  if (!target) {
    TLK_LOG(logger_, TLKLogLevelWarning, "external audio: error mix audio track:%d not existed", trackId);
    return TLKExternalAudioResultNoTrack;
  }
  // Converted outside the table's lock: playback waits at most for the track's copy into its ring.
  target->putAudioData(pcm);
  return TLKExternalAudioResultOK;
}

int32_t TLKExternalAudio::setAudioVolume(float volume, int32_t trackId) {
  auto target = track(trackId);
  if (!target) {
    TLK_LOG(logger_, TLKLogLevelWarning, "external audio: error set audio volume track:%d not existed",
            trackId);
    return TLKExternalAudioResultNoTrack;
  }
  target->setVolume(volume);
  return TLKExternalAudioResultOK;
}

std::optional<std::vector<int16_t>> TLKExternalAudio::getAudioDataOfSize(int32_t size) {
  // Whole samples only: an odd take would shift every later sample by a byte.
  if (size <= 0 || size % 2 != 0) return std::nullopt;
  const size_t samples = size_t(size) / 2;
  std::lock_guard lock(mutex_);
  if (sums_.size() < samples) {
    // Only for blocks beyond the prepared size: grows once.
    sums_.resize(samples);
    trackBlock_.resize(samples);
  }
  const std::span<int32_t> sums(sums_.data(), samples);
  const std::span<int16_t> block(trackBlock_.data(), samples);
  // Only the first `samples` entries are cleared and used; a larger work area left from an earlier
  // request keeps its tail untouched.
  std::fill(sums.begin(), sums.end(), 0);
  bool heard = false;
  for (auto& [trackId, track] : tracks_) {
    // A track with less than a whole block queued adds nothing and keeps its audio for a later
    // request.
    if (!track->getAudioDataOfSize(size, block)) continue;
    heard = true;
    for (size_t i = 0; i < samples; ++i) sums[i] += block[i];
  }
  if (!heard) return std::nullopt;
  std::vector<int16_t> mixed(samples);
  // Example: two tracks at 30000 each sum to 60000 in 32 bits and come out as 32767 rather than
  // wrapping.
  for (size_t i = 0; i < samples; ++i) mixed[i] = int16_t(std::clamp(sums[i], -32767, 32767));
  return mixed;
}

void TLKExternalAudio::resetBuffer() {
  std::lock_guard lock(mutex_);
  // Each track trims under its own ring lock while the table lock is held, so the playback mix
  // cannot run between two tracks' trims.
  for (auto& [trackId, track] : tracks_) track->resetBuffer();
}

}  // namespace tlk
