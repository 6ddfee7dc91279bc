#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "Audio/RNNoise/TLKRnnoise.h"
#include "Audio/TLKAudioFilter.h"

namespace tlk {

// Recurrent-network noise suppression of the captured voice, in 10 ms chunks; also estimates the
// voice probability that gates sending (the send session reads it after each frame).
class TLKAudioFilterRnnoise : public TLKAudioFilter {
 public:
  explicit TLKAudioFilterRnnoise(TLKLogger& logger);

  uint16_t filterType() const override { return 1; }
  using TLKAudioFilter::filterAudio;
  void filterAudio(int16_t* samples, int32_t size, bool isMusic) override;

  // 0 (off) .. 3 (strongest); other values are ignored.
  void setDenoiseLevel(int32_t level);
  int32_t denoiseLevel() const { return denoiseLevel_.load(std::memory_order_relaxed); }
  // Voice probability of the last chunk filtered; 1.0 while off.
  std::optional<float> getVadRatio() const override { return vadRatio_; }

 private:
  TLKLogger& logger_;
  rnnoise::StatePtr st_;
  std::atomic<int32_t> denoiseLevel_{0};
  // Until a chunk has been judged, report voice so that the send gate stays open as without the filter.
  float vadRatio_ = 1.0f;
};

}  // namespace tlk
