/*
 * Mixes the loudspeaker signal by asking the delegate for one block per stream and summing them
 * sample by sample in 32 bits, clamped to ±32767. A block shorter than the request counts as
 * silence past its end, and with no delegate or no blocks the output is all zeros.
 */
#include "Audio/TLKAudioMixer.h"

#include <algorithm>

namespace tlk {

bool TLKAudioMixer::requestData(int16_t* out, int32_t size) {
  std::vector<std::vector<int16_t>> blocks;
  if (auto delegate = delegate_.lock()) blocks = delegate->requestDataFromAudioInsOfSize(size);
  // `size` is in bytes; a negative size writes nothing.
  const size_t samples = size_t(std::max(size, 0)) / 2;
  for (size_t i = 0; i < samples; ++i) {
    int32_t sum = 0;
    for (const auto& block : blocks) {
      if (i < block.size()) sum += block[i];
    }
    out[i] = int16_t(std::clamp(sum, -32767, 32767));
  }
  return true;
}

}  // namespace tlk
