/*
 * Converts one application sound source to the call's mono rate and queues it for playback. A push
 * runs under the conversion lock. It cuts the input into pieces of at most 1024 frames, down-mixes
 * and scales each piece into a stack array, and runs it through a stateful Speex resampler. Each
 * piece's output is then copied into the ring under the ring lock. Playback takes whole blocks
 * under the ring lock alone, so it never waits for resampling. The resampler starts at 44100 Hz to
 * match the default format, and setAudioFormat keeps format and resampler rate in step.
 */
#include "Audio/TLKExternalAudioTrack.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "Audio/TLKExternalAudioDownmix.h"
#include "Transport/TLKLog.h"

namespace tlk {

namespace {

constexpr double kDefaultSampleRate = 44100;
constexpr uint32_t kDefaultChannels = 2;
constexpr int32_t kPutLogEvery = 100;
constexpr int32_t kGetLogEvery = 1000;
// A push is converted in pieces of this many frames, so the work areas are fixed and small whatever
// the application hands over.
constexpr size_t kChunkFrames = 1024;
// Room for the largest ratio (8000 Hz up to 48000 Hz) with margin: the resampler never stops early.
constexpr size_t kChunkOutputSamples = kChunkFrames * 8;
// The largest rate the resampler's 32-bit rate can take.
constexpr double kMaxSampleRate = 4294967295.0;

// Whole samples, never less than one.
int32_t bytesOfMs(int32_t sampleRate, int32_t ms) {
  // Example: 48000 Hz and 150 ms give 7200 samples, so 14400 bytes; a rate too low for one sample
  // is raised to 1 sample, so 2 bytes.
  return std::max(int32_t(int64_t(sampleRate) * ms / 1000), int32_t(1)) * 2;
}

}  // namespace

std::unique_ptr<TLKExternalAudioTrack> TLKExternalAudioTrack::make(int32_t trackId, TLKLogger& logger,
                                                                   int32_t outputSampleRate) {
  int error = 0;
  SpeexResamplerState* resampler =
      speex_resampler_init(1, spx_uint32_t(kDefaultSampleRate), spx_uint32_t(std::max(outputSampleRate, 1)),
                           kResamplerQuality, &error);
  if (!resampler) {
    TLK_LOG(logger, TLKLogLevelError, "external audio: speex_resampler_init error:%d", error);
    return nullptr;
  }
  return std::unique_ptr<TLKExternalAudioTrack>(
      new TLKExternalAudioTrack(trackId, logger, outputSampleRate, resampler));
}

TLKExternalAudioTrack::TLKExternalAudioTrack(int32_t trackId, TLKLogger& logger, int32_t outputSampleRate,
                                             SpeexResamplerState* resampler)
    : trackId_(trackId),
      logger_(logger),
      outputSampleRate_(outputSampleRate),
      resampler_(resampler),
      audioFormat_{
          .sampleRate = kDefaultSampleRate, .channelsPerFrame = kDefaultChannels, .bitsPerChannel = 16},
      ringBuffer_(logger) {
  ringBuffer_.setSampleRate(outputSampleRate);
}

TLKExternalAudioTrack::~TLKExternalAudioTrack() {
  TLK_LOG(logger_, TLKLogLevelInfo, "external audio: dealloc: TLKExternalAudioTrack id:%d", trackId_);
  // The resampler belongs to the track from make onward and is freed only here.
  speex_resampler_destroy(resampler_);
}

AudioStreamBasicDescription TLKExternalAudioTrack::audioFormat() const {
  std::lock_guard lock(convertMutex_);
  return audioFormat_;
}

bool TLKExternalAudioTrack::isAcceptable(const AudioStreamBasicDescription& format) const {
  // Written so that a rate that is not a number fails too; above the limit it cannot be truncated.
  if (!(format.sampleRate >= 8000 && format.sampleRate <= kMaxSampleRate)) {
    TLK_LOG(logger_, TLKLogLevelError, "external audio: incorrect audioFormat.mSampleRate:%f trackId:%d",
            format.sampleRate, trackId_);
    return false;
  }
  if (format.bitsPerChannel != 16) {
    TLK_LOG(logger_, TLKLogLevelError, "external audio: incorrect audioFormat.mBitsPerChannel:%d trackId:%d",
            int(format.bitsPerChannel), trackId_);
    return false;
  }
  if (format.channelsPerFrame == 0) {
    TLK_LOG(logger_, TLKLogLevelError,
            "external audio: incorrect audioFormat.mChannelsPerFrame:%d trackId:%d",
            int(format.channelsPerFrame), trackId_);
    return false;
  }
  if (format.channelsPerFrame > 2) {
    TLK_LOG(logger_, TLKLogLevelWarning, "external audio: audioFormat.mChannelsPerFrame:%d trackId:%d",
            int(format.channelsPerFrame), trackId_);
  }
  return true;
}

void TLKExternalAudioTrack::setAudioFormat(const AudioStreamBasicDescription& format) {
  std::lock_guard lock(convertMutex_);
  // The comparison comes before validation, so repeating the current rate and channel count is
  // neither logged nor checked; the bit depth takes no part in it.
  if (format.sampleRate == audioFormat_.sampleRate &&
      format.channelsPerFrame == audioFormat_.channelsPerFrame)
    return;
  TLK_LOG(logger_, TLKLogLevelInfo,
          "external audio: setAudioFormat sampleRate:%f bitsPerChannel:%d channels:%d trackId:%d",
          format.sampleRate, int(format.bitsPerChannel), int(format.channelsPerFrame), trackId_);
  if (!isAcceptable(format)) return;
  const int error =
      speex_resampler_set_rate(resampler_, spx_uint32_t(format.sampleRate), spx_uint32_t(outputSampleRate_));
  if (error != RESAMPLER_ERR_SUCCESS) {
    // The resampler could not take the rate: it goes back to the previous one, and so does the track.
    TLK_LOG(logger_, TLKLogLevelError, "external audio: incorrect audioFormat.mSampleRate:%f trackId:%d",
            format.sampleRate, trackId_);
    speex_resampler_set_rate(resampler_, spx_uint32_t(audioFormat_.sampleRate),
                             spx_uint32_t(outputSampleRate_));
    return;
  }
  // The track adopts the format, channel count included, only after the resampler has accepted the
  // rate.
  audioFormat_ = format;
}

void TLKExternalAudioTrack::putAudioData(std::span<const uint8_t> pcm) {
  std::lock_guard lock(convertMutex_);
  const uint32_t channels = audioFormat_.channelsPerFrame;
  const size_t frameBytes = size_t(channels) * 2;
  // Channels is never 0 here, because the default is 2 and isAcceptable refuses 0. Example: 4002
  // bytes of stereo give 1000 frames, and the 2 leftover bytes are dropped.
  const size_t frames = pcm.size() / frameBytes;
  // Volume is read once per push, so a change made during a push applies from the next push on.
  const float volume = volume_;
  std::array<int16_t, kChunkFrames> mono;
  std::array<int16_t, kChunkOutputSamples> converted;
  size_t consumed = 0, produced = 0;
  int error = RESAMPLER_ERR_SUCCESS;
  for (size_t at = 0; at < frames; at += kChunkFrames) {
    // Example: 2500 frames are converted in pieces of 1024, 1024 and 452.
    const size_t chunk = std::min(kChunkFrames, frames - at);
    downmixToMono(pcm.subspan(at * frameBytes, chunk * frameBytes), channels, volume, mono);
    // Both lengths go in as capacities and come back as the counts the resampler actually consumed
    // and produced.
    spx_uint32_t inLength = spx_uint32_t(chunk);
    spx_uint32_t outLength = spx_uint32_t(converted.size());
    const int result =
        speex_resampler_process_int(resampler_, 0, mono.data(), &inLength, converted.data(), &outLength);
    if (result != RESAMPLER_ERR_SUCCESS) error = result;
    consumed += inLength;
    produced += outLength;
    // What was produced is queued even after an error.
    queue(converted.data(), outLength);
  }
  if (error != RESAMPLER_ERR_SUCCESS) {
    TLK_LOG(logger_, TLKLogLevelError,
            "external audio: speex_resampler_process_int error:%d origin_in_len:%d in_len:%d, out_len:%d, "
            "trackId:%d",
            error, int(frames), int(consumed), int(produced), trackId_);
  }
  if (++putCount_ % kPutLogEvery == 0) {
    TLK_LOG(logger_, TLKLogLevelInfo,
            "external audio: put audio data, origin_in_len:%d in_len:%d out_len:%d samples channels:%d "
            "sampleRate:%d trackId:%d (1/%d)",
            int(frames), int(consumed), int(produced), int(channels), int(audioFormat_.sampleRate), trackId_,
            kPutLogEvery);
  }
}

// Called with the conversion lock held; the ring lock is taken only for the copy, so playback
// waits no longer than that.
void TLKExternalAudioTrack::queue(const int16_t* samples, uint32_t count) {
  std::lock_guard lock(ringMutex_);
  // Overwriting write: when playback falls behind, the oldest queued audio gives way.
  ringBuffer_.putFrame(samples, int32_t(count * 2));
}

bool TLKExternalAudioTrack::getAudioDataOfSize(int32_t size, std::span<int16_t> out) {
  // The output span must hold the whole request; a size larger than `out` is refused before any
  // lock is taken.
  if (size <= 0 || out.size_bytes() < size_t(size)) return false;
  std::lock_guard lock(ringMutex_);
  const int32_t stored = ringBuffer_.availableDataSize();
  // All or nothing: with less than `size` bytes queued, nothing is taken and the audio waits for a
  // later request.
  if (stored < size) return false;
  if (++getCount_ % kGetLogEvery == 0) {
    TLK_LOG(logger_, TLKLogLevelInfo,
            "external audio: ringbuffer avaliable data size:%d bytes trackId:%d (1/%d)", stored, trackId_,
            kGetLogEvery);
  }
  return ringBuffer_.getData(out.data(), size);
}

void TLKExternalAudioTrack::resetBuffer() {
  // At 48000 Hz this keeps 14400 bytes and trims 4800 bytes per round.
  const int32_t keep = bytesOfMs(outputSampleRate_, kRouteChangeKeepMs);
  const int32_t trim = bytesOfMs(outputSampleRate_, kRouteChangeTrimMs);
  std::array<uint8_t, 960> discard;
  std::lock_guard lock(ringMutex_);
  // Trimming goes in whole 50 ms rounds, so the queue can end well below 150 ms: at 48000 Hz,
  // 20000 bytes become 15200 after one round and 10400 after a second.
  while (ringBuffer_.availableDataSize() > keep) {
    for (int32_t left = trim; left > 0;) {
      // Each round reads in pieces of at most 960 bytes into a scratch array that is then thrown
      // away.
      const int32_t piece = std::min(left, int32_t(discard.size()));
      ringBuffer_.getData(discard.data(), piece);
      left -= piece;
    }
  }
}

void TLKExternalAudioTrack::setVolume(float volume) {
  // An equal value returns early; a NaN never compares equal, so it always reaches the refusal
  // branch and leaves the volume unchanged.
  if (volume == volume_) return;
  if (std::isnan(volume)) {
    TLK_LOG(logger_, TLKLogLevelWarning, "external audio: volume is not a number trackId:%d", trackId_);
  } else if (volume > 2.0f) {
    volume_ = 2.0f;
    TLK_LOG(logger_, TLKLogLevelWarning, "external audio: volume should <= 2.0 trackId:%d", trackId_);
  } else if (volume < 0.0f) {
    volume_ = 0.0f;
    TLK_LOG(logger_, TLKLogLevelWarning, "external audio: volume shoud >= 0.0 trackId:%d", trackId_);
  } else {
    volume_ = volume;
  }
}

int32_t TLKExternalAudioTrack::availableDataSize() const {
  std::lock_guard lock(ringMutex_);
  return ringBuffer_.availableDataSize();
}

}  // namespace tlk
