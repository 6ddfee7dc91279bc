#include "CallMeasure.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "Support/AudioSignals.h"

namespace tlk::lab {

namespace {

// Solves the small system a·x = b by Gaussian elimination with pivoting; zeros when singular.
std::vector<double> solve(std::vector<std::vector<double>> a, std::vector<double> b) {
  const size_t n = b.size();
  for (size_t col = 0; col < n; ++col) {
    size_t pivot = col;
    for (size_t row = col + 1; row < n; ++row)
      if (std::abs(a[row][col]) > std::abs(a[pivot][col])) pivot = row;
    if (std::abs(a[pivot][col]) < 1e-9) return std::vector<double>(n, 0);
    std::swap(a[col], a[pivot]);
    std::swap(b[col], b[pivot]);
    for (size_t row = 0; row < n; ++row) {
      if (row == col) continue;
      const double factor = a[row][col] / a[col][col];
      for (size_t k = col; k < n; ++k) a[row][k] -= factor * a[col][k];
      b[row] -= factor * b[col];
    }
  }
  std::vector<double> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = b[i] / a[i][i];
  return x;
}

// Below this a speaker is taken as silent in a window.
constexpr double kSpeakingDb = -45;
// Below this correlation a window tells nothing about the delay.
constexpr double kMatch = 0.5;
// A speaker's delay moves little from one window to the next (the jitter buffer adapts slowly), so
// each window first searches this far around the last one; the whole range is searched only when
// that finds no match. This keeps the measurement a small part of a long run.
constexpr int32_t kNearMs = 60;

// `words` holds the window's samples preceded by `maxLag` earlier ones; the lag is into `words`.
test::Alignment findDelayNear(std::span<const int16_t> heardWindow, std::span<const int16_t> words,
                              int32_t maxLag, std::optional<int32_t> lastLag, int32_t sampleRate) {
  if (lastLag) {
    const int32_t margin = sampleRate * kNearMs / 1000;
    const int32_t centre = maxLag - *lastLag;
    const int32_t from = std::clamp(centre - margin, 0, maxLag);
    const int32_t to = std::clamp(centre + margin, 0, maxLag);
    auto near = test::findDelay(
        heardWindow, words.subspan(size_t(from), heardWindow.size() + size_t(to - from)), to - from);
    near.lag += from;
    if (near.correlation >= kMatch) return near;
  }
  return test::findDelay(heardWindow, words, maxLag);
}

}  // namespace

HeardCall measureHeard(std::span<const int16_t> heard,
                       const std::vector<std::span<const int16_t>>& references, int32_t sampleRate,
                       int32_t maxDelayMs, int32_t windowMs) {
  HeardCall call;
  const size_t n = references.size();
  call.speakers.resize(n);
  const size_t window = size_t(sampleRate) * size_t(windowMs) / 1000;
  const size_t maxLag = size_t(sampleRate) * size_t(maxDelayMs) / 1000;
  std::vector<std::vector<int32_t>> lags(n);
  std::vector<double> correlationSum(n, 0);
  std::vector<double> weights(n, 0);
  std::vector<int32_t> lastLag(n, 0);
  double signal = 0, error = 0;
  for (size_t start = maxLag; start + window <= heard.size(); start += window) {
    ++call.windows;
    // Each speaker's delay in this window: heard[start + k] against words[start + k - delay].
    const auto heardWindow = heard.subspan(start, window);
    std::vector<int32_t> windowLag(n);
    for (size_t j = 0; j < n; ++j) {
      const auto words = references[j].subspan(start - maxLag, window + maxLag);
      windowLag[j] = lastLag[j];
      if (test::levelDb(words) < kSpeakingDb) continue;
      const auto alignment =
          findDelayNear(heardWindow, words, int32_t(maxLag),
                        lags[j].empty() ? std::nullopt : std::optional<int32_t>(lastLag[j]), sampleRate);
      // Windows weigh by how much was said in them; a poor match does not move the delay.
      const double weight = std::pow(10.0, test::levelDb(words) / 10);
      correlationSum[j] += weight * alignment.correlation;
      weights[j] += weight;
      ++call.speakers[j].windowsSpoken;
      if (alignment.correlation < kMatch) continue;
      windowLag[j] = lastLag[j] = int32_t(maxLag) - alignment.lag;
      lags[j].push_back(windowLag[j]);
    }
    // Least-squares gains of the speakers at their delays, then what the fit leaves over.
    auto value = [&](size_t j, size_t t) -> double { return references[j][t - size_t(windowLag[j])]; };
    std::vector<std::vector<double>> gram(n, std::vector<double>(n, 0));
    std::vector<double> cross(n, 0);
    for (size_t t = start; t < start + window; ++t) {
      for (size_t i = 0; i < n; ++i) {
        const double vi = value(i, t);
        cross[i] += vi * heard[t];
        for (size_t k = 0; k < n; ++k) gram[i][k] += vi * value(k, t);
      }
    }
    // A silent speaker leaves the system singular: a tiny ridge gives it gain 0 instead.
    double trace = 0;
    for (size_t i = 0; i < n; ++i) trace += gram[i][i];
    for (size_t i = 0; i < n; ++i) gram[i][i] += 1e-9 * trace + 1e-9;
    const auto gains = solve(gram, cross);
    for (size_t t = start; t < start + window; ++t) {
      double fitted = 0;
      for (size_t j = 0; j < n; ++j) fitted += gains[j] * value(j, t);
      signal += fitted * fitted;
      error += (heard[t] - fitted) * (heard[t] - fitted);
    }
  }
  for (size_t j = 0; j < n; ++j) {
    if (lags[j].empty()) continue;
    std::nth_element(lags[j].begin(), lags[j].begin() + lags[j].size() / 2, lags[j].end());
    call.speakers[j].delayMs = lags[j][lags[j].size() / 2] * 1000 / sampleRate;
    call.speakers[j].correlation = correlationSum[j] / weights[j];
  }
  call.snrDb = 10 * std::log10((signal + 1e-9) / (error + 1e-9));
  return call;
}

}  // namespace tlk::lab
