/*
 * Converts a mono 16-bit block between sample rates with a one-channel Speex resampler that is
 * created and destroyed on each call. The input is padded so that the filter's delay is flushed
 * and the output length follows the rate ratio.
 */
#include "Platform/Audio/Resample.h"

#include <speex/speex_resampler.h>

namespace tlk {

std::vector<int16_t> resampleMono(std::span<const int16_t> samples, int32_t fromRate, int32_t toRate) {
  // Bad or equal rates and empty input return an unchanged copy.
  if (fromRate <= 0 || toRate <= 0 || fromRate == toRate || samples.empty()) {
    return {samples.begin(), samples.end()};
  }
  int error = 0;
  SpeexResamplerState* state = speex_resampler_init(1, spx_uint32_t(fromRate), spx_uint32_t(toRate),
                                                    SPEEX_RESAMPLER_QUALITY_DEFAULT, &error);
  // If the resampler cannot be created the result is empty, unlike the pass-through cases above.
  if (!state) return {};
  // Start without the filter's lead-in so that sample i of the input lands near i·toRate/fromRate.
  speex_resampler_skip_zeros(state);
  const int latency = speex_resampler_get_input_latency(state);
  std::vector<int16_t> input(samples.begin(), samples.end());
  // Appending as many zeros as the input latency pushes the last real samples out through the
  // filter.
  input.resize(input.size() + size_t(latency), 0);
  // Output is sized floor(n·toRate/fromRate): 441 samples going from 44100 to 48000 give 480. The
  // 64-bit product keeps the multiplication from overflowing an int.
  std::vector<int16_t> out(size_t(int64_t(samples.size()) * toRate / fromRate));
  spx_uint32_t inLength = spx_uint32_t(input.size());
  spx_uint32_t outLength = spx_uint32_t(out.size());
  speex_resampler_process_int(state, 0, input.data(), &inLength, out.data(), &outLength);
  speex_resampler_destroy(state);
  // Trimmed to the number of samples the resampler actually wrote.
  out.resize(outLength);
  return out;
}

}  // namespace tlk
