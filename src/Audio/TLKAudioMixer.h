#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace tlk {

class TLKAudioMixerDelegate {
 public:
  virtual ~TLKAudioMixerDelegate() = default;
  // One block of `size` bytes per stream heard now.
  virtual std::vector<std::vector<int16_t>> requestDataFromAudioInsOfSize(int32_t size) = 0;
};

// Sums the streams for the loudspeaker, limited to ±32767 without scaling.
class TLKAudioMixer {
 public:
  explicit TLKAudioMixer(std::weak_ptr<TLKAudioMixerDelegate> delegate) : delegate_(std::move(delegate)) {}
  bool requestData(int16_t* out, int32_t size);

 private:
  std::weak_ptr<TLKAudioMixerDelegate> delegate_;
};

}  // namespace tlk
