/*
 * While gain is -1, each sample loses a quarter of itself (1000 becomes 750); otherwise the audio
 * is left as it is.
 */
#include "Audio/TLKAudioFilterSimpleGain.h"

namespace tlk {

void TLKAudioFilterSimpleGain::filterAudio(int16_t* samples, int32_t size) {
  if (gain_ != -1) return;
  for (int32_t i = 0; i < size / 2; ++i) samples[i] = int16_t(samples[i] - samples[i] / 4);
}

}  // namespace tlk
