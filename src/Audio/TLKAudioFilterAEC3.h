#pragma once

#include <cstdint>
#include <memory>

#include "Audio/TLKAudioFilter.h"
#include "Audio/TLKAudioFilterReference.h"

namespace tlk {

class TLKLogger;
struct WebrtcAecState;

// The extra software echo canceller: WebRTC's EchoCanceller3 at 48000 Hz mono, fed with the mixed
// playback the engine hands over through `putReferenceAudio`.
class TLKAudioFilterAEC3 : public TLKAudioFilter {
 public:
  explicit TLKAudioFilterAEC3(TLKLogger& logger);
  ~TLKAudioFilterAEC3() override;

  uint16_t filterType() const override { return 4; }
  using TLKAudioFilter::filterAudio;
  // Whole 10 ms chunks only; each is cancelled against the next 10 ms of far end, or silence.
  void filterAudio(int16_t* samples, int32_t size, bool isMusic) override;

  // Playback thread: a full ring refuses the block.
  void putReferenceAudio(const int16_t* samples, int32_t size);
  // Drops stale far end after the device path restarts.
  void resetReferenceBuffer();

 private:
  struct StateDeleter {
    void operator()(WebrtcAecState* state) const;
  };

  TLKLogger& logger_;
  std::unique_ptr<WebrtcAecState, StateDeleter> st_;
  TLKAudioFilterReference reference_;
};

}  // namespace tlk
