#pragma once

#include <atomic>
#include <cstdint>

#include "Audio/TLKAudioFilter.h"

struct SpeexPreprocessState_;

namespace tlk {

// SpeexDSP noise suppression on 5 ms chunks.
class TLKAudioFilterSpeexNoise : public TLKAudioFilter {
 public:
  explicit TLKAudioFilterSpeexNoise(TLKLogger& logger);
  ~TLKAudioFilterSpeexNoise() override;
  TLKAudioFilterSpeexNoise(const TLKAudioFilterSpeexNoise&) = delete;
  TLKAudioFilterSpeexNoise& operator=(const TLKAudioFilterSpeexNoise&) = delete;

  uint16_t filterType() const override { return 2; }
  void filterAudio(int16_t* samples, int32_t size, bool isMusic) override;
  using TLKAudioFilter::filterAudio;

  // 0..3: off, then 10 dB more suppression a step; other values are ignored.
  void setDenoiseLevel(int32_t level);
  int32_t denoiseLevel() const { return denoiseLevel_; }

  static constexpr int32_t kChunkSamples = 240;

 private:
  TLKLogger& logger_;
  SpeexPreprocessState_* st_;
  std::atomic<int32_t> denoiseLevel_;
  // The preprocessor is not thread-safe: a new level reaches it on the capture thread.
  int32_t appliedLevel_ = -1;
};

}  // namespace tlk
