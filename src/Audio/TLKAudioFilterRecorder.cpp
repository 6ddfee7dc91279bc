/*
 * Mixes each 10 ms capture chunk with the next 10 ms of playback and hands the sum to the
 * delegate. The capture frame itself is left unchanged.
 */
#include "Audio/TLKAudioFilterRecorder.h"

#include "Transport/TLKLog.h"

#include <algorithm>

namespace tlk {

TLKAudioFilterRecorder::TLKAudioFilterRecorder(TLKLogger& logger)
    : logger_(logger), audioAppBuffer_(logger) {}

std::shared_ptr<TLKAudioFilterRecorderDelegate> TLKAudioFilterRecorder::delegate() const {
  std::lock_guard lock(delegateMutex_);
  return delegate_.lock();
}

void TLKAudioFilterRecorder::setDelegate(std::weak_ptr<TLKAudioFilterRecorderDelegate> delegate) {
  std::lock_guard lock(delegateMutex_);
  delegate_ = std::move(delegate);
}

void TLKAudioFilterRecorder::filterAudio(int16_t* samples, int32_t size, bool) {
  const int32_t chunks = filterChunkCount(size, kFilterChunkBytes, logger_, TLKLogLevelWarning,
                                          "filter Recorder 不能处理的size：%d");
  for (int32_t i = 0; i < chunks; ++i) {
    const int16_t* capture = samples + i * kFilterChunkSamples;
    int16_t mixed[kFilterChunkSamples];
    audioAppBuffer_.take(mixed, kFilterChunkBytes, "audioAppBuffer ring buffer out of data");
    for (int32_t j = 0; j < kFilterChunkSamples; ++j)
      mixed[j] = int16_t(std::clamp(int32_t(capture[j]) + mixed[j], -32767, 32767));
    // The delegate is locked again for each chunk, so one released during the loop stops receiving
    // data.
    if (auto target = delegate())
      target->onAudioFilterRecorderData({reinterpret_cast<const uint8_t*>(mixed), kFilterChunkBytes});
  }
}

}  // namespace tlk
