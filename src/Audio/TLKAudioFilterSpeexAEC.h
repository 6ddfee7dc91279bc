#pragma once

#include <atomic>
#include <cstdint>

#include "Audio/TLKAudioFilter.h"
#include "Audio/TLKAudioFilterReference.h"

struct SpeexEchoState_;
struct SpeexPreprocessState_;

namespace tlk {

// SpeexDSP echo canceller followed by its linked noise suppressor, on 10 ms chunks.
class TLKAudioFilterSpeexAEC : public TLKAudioFilter {
 public:
  explicit TLKAudioFilterSpeexAEC(TLKLogger& logger);
  ~TLKAudioFilterSpeexAEC() override;
  TLKAudioFilterSpeexAEC(const TLKAudioFilterSpeexAEC&) = delete;
  TLKAudioFilterSpeexAEC& operator=(const TLKAudioFilterSpeexAEC&) = delete;

  uint16_t filterType() const override { return 3; }
  void filterAudio(int16_t* samples, int32_t size, bool isMusic) override;
  using TLKAudioFilter::filterAudio;

  // 0..5: 10 dB more noise suppression a step; other values are ignored.
  void setDenoiseLevel(int32_t level);
  int32_t denoiseLevel() const { return denoiseLevel_; }
  // Playback thread: the far end the microphone may hear.
  void putReferenceAudio(const int16_t* samples, int32_t size) { reference_.put(samples, size); }

 private:
  TLKLogger& logger_;
  SpeexEchoState_* echoState_;
  SpeexPreprocessState_* st_;
  TLKAudioFilterReference reference_;
  std::atomic<int32_t> denoiseLevel_;
  int32_t appliedLevel_ = -1;
};

}  // namespace tlk
