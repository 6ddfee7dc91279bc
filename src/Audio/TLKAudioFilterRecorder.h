#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "Audio/TLKAudioFilter.h"
#include "Audio/TLKAudioFilterReference.h"

namespace tlk {

class TLKAudioFilterRecorderDelegate {
 public:
  virtual ~TLKAudioFilterRecorderDelegate() = default;
  // 10 ms of the call as the local member hears and speaks it: 960 bytes of 16-bit samples.
  virtual void onAudioFilterRecorderData(std::span<const uint8_t> data) = 0;
};

// Hands the application the mix of the final capture frame and the playback, without changing the frame.
class TLKAudioFilterRecorder : public TLKAudioFilter {
 public:
  explicit TLKAudioFilterRecorder(TLKLogger& logger);

  uint16_t filterType() const override { return 6; }
  void filterAudio(int16_t* samples, int32_t size, bool isMusic) override;
  using TLKAudioFilter::filterAudio;
  bool isRecorder() const override { return true; }

  // Playback thread: what the loudspeaker plays.
  void putPlaybackAudio(const int16_t* samples, int32_t size) { audioAppBuffer_.put(samples, size); }
  std::shared_ptr<TLKAudioFilterRecorderDelegate> delegate() const;
  void setDelegate(std::weak_ptr<TLKAudioFilterRecorderDelegate> delegate);

 private:
  TLKLogger& logger_;
  TLKAudioFilterReference audioAppBuffer_;
  mutable std::mutex delegateMutex_;
  std::weak_ptr<TLKAudioFilterRecorderDelegate> delegate_;
};

}  // namespace tlk
