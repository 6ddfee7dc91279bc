#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "Audio/TLKRingBuffer.h"

namespace tlk {

namespace {

// Index of the first smallest entry below INT32_MAX, or 0 when no entry was set.
int32_t firstMinimum(const int32_t* scores, int32_t count) {
  int32_t best = INT32_MAX;
  int32_t index = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (scores[i] < best) {
      best = scores[i];
      index = i;
    }
  }
  return index;
}

}  // namespace

// Looks for a pitch period P at the end of the stored audio whose last two periods are alike, on a
// smoothed copy (R) and on the raw samples (W), so that cutting the newest P bytes leaves a waveform
// that runs on without a click. Integer arithmetic throughout, so every platform cuts the same.
int32_t TLKRingBuffer::findPitch(int32_t fastLevel) const {
  const int32_t E = pStop_;
  const int32_t B = bytes20ms_;
  const int32_t F = frameSize_;
  const int32_t L = std::clamp(fastLevel, 0, 6);

  // Also keeps the window below from wrapping.
  if (E < B) return 0;
  const int32_t N = B < 2 * F ? B / 2 : F;
  if (N <= 0 || N > kMaxPitchWindowSamples) return 0;

  // W(i): the window's samples, read in place (the write index may be odd).
  const uint8_t* window = buffer_.get() + (E - 2 * N);
  const auto W = [window](int32_t i) -> int32_t {
    int16_t sample;
    std::memcpy(&sample, window + 2 * i, sizeof sample);
    return sample;
  };

  int16_t R[kMaxPitchWindowSamples];
  const int32_t k = B / 160;
  R[0] = int16_t(W(0));
  for (int32_t i = 1; i < N; ++i) R[i] = int16_t((W(i) + int64_t(k) * R[i - 1]) / (k + 1));

  int32_t sumR = 0;
  int32_t sumW = 0;
  for (int32_t i = 1; i < N; ++i) {
    sumR += std::abs(int32_t(R[i]));
    sumW += std::abs(W(i));
  }
  const int32_t aR = sumR / N;
  const int32_t aW = sumW / N;

  const int32_t D = 12 - L;
  const int32_t tR = 2 * aR / D;
  const int32_t tW = 2 * aW / D;

  const int32_t m = N / 10;
  // Quiet audio: a fixed small cut, in whole samples so that later reads stay sample-aligned.
  if (tR < 4 || tW < 6) return m - m % 2;

  // One entry per lag in samples; an odd window needs the extra one for its longest lag.
  const int32_t tableSize = (N + 1) / 2;
  int32_t SR[kMaxPitchWindowSamples / 2];
  int32_t SW[kMaxPitchWindowSamples / 2];
  std::fill_n(SR, tableSize, INT32_MAX);
  std::fill_n(SW, tableSize, INT32_MAX);

  for (int32_t P = m; P < N; P += 2) {
    const int32_t p = P / 2;
    // A zero lag scores 0 at index 0, which wins both minimum searches: nothing is cut.
    if (p == 0) return 0;
    if (std::abs(W(N - p) - W(N - 2 * p)) > tW) continue;
    if (std::abs(W(N - 1) - W(N - p - 1)) > tW) continue;

    uint32_t sR = 0;
    uint32_t sW = 0;
    uint32_t j = 0;
    for (;;) {
      ++j;
      const int32_t q = 2 * int32_t(j - 1);
      sR += uint32_t(std::abs(R[N - p + q] - R[N - 2 * p + q]));
      sW += uint32_t(std::abs(W(N - p + q) - W(N - 2 * p + q)));
      if (sR / j > uint32_t(2 * tR) && sW / j > uint32_t(2 * tW)) break;
      // The second test stops odd lags before they read one sample past the window.
      if (4 * int64_t(j) >= P || 2 * int64_t(j) >= p) break;
    }
    const int64_t eR = sR / j;
    const int64_t eW = sW / j;
    if (eR < (3 * tR) / 2) SR[p] = int32_t(eR);
    if (eW < (3 * tW) / 2) SW[p] = int32_t(eW);
  }

  const int32_t iR = firstMinimum(SR, tableSize);
  const int32_t iW = firstMinimum(SW, tableSize);
  if (iR > 0) return 2 * iR;
  if (iW > 0) return 2 * iW;
  return 0;
}

}  // namespace tlk
