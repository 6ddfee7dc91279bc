#pragma once

#include <atomic>
#include <cstdint>

#include "Audio/TLKAudioFilter.h"

namespace tlk {

// A fixed attenuation of about 2.5 dB, applied only while `gain` is -1.
class TLKAudioFilterSimpleGain : public TLKAudioFilter {
 public:
  uint16_t filterType() const override { return 5; }
  void filterAudio(int16_t* samples, int32_t size) override;
  // Music is left as it is.
  void filterAudio(int16_t*, int32_t, bool) override {}

  int32_t gain() const { return gain_; }
  void setGain(int32_t gain) { gain_ = gain; }

 private:
  std::atomic<int32_t> gain_{0};
};

}  // namespace tlk
