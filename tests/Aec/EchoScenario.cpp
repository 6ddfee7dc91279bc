/*
 * Builds a two-talker echo test and judges a canceller's output. The microphone signal is near-end
 * speech plus a delayed, weakened copy of the far end. Every 10 ms block goes through the
 * canceller. Level and SNR figures are then taken over three windows: far end alone after
 * convergence, both talking, and near end alone after the echo has died away. expectEchoCancelled
 * records those figures and applies the pass marks.
 */
#include "Aec/EchoScenario.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Support/AudioSignals.h"

namespace tlk::test {
namespace {

constexpr double kNearStartS = 3.0;
// The canceller has 1.5 s of far end alone to find the path before its output is judged.
constexpr double kConvergedS = 1.5;
// The near end is judged alone only once the canceller's echo tail has died away.
constexpr double kEchoTailS = 0.2;

// A half-open sample range [begin, end) into signals of the full scenario length.
struct Window {
  size_t begin;
  size_t end;
  std::span<const int16_t> of(const std::vector<int16_t>& signal) const {
    return std::span(signal).subspan(begin, end - begin);
  }
};

}  // namespace

std::optional<EchoFigures> runEchoScenario(int32_t rate, EchoPath path, const BlockCanceller& cancel) {
  const auto farTalk = speech(0, rate);
  const auto nearTalk = speech(1, rate);
  if (farTalk.empty() || nearTalk.empty()) return std::nullopt;

  const size_t block = size_t(rate) / 100;
  const size_t nearStart = size_t(kNearStartS * rate);
  // Cut down to whole blocks so the last canceller call stays inside the buffers: at 16000 Hz,
  // blocks are 160 samples and nearStart is 48000; with 2 s of near talk, total is (48000 + 32000)
  // / 160 * 160 = 80000.
  const size_t total = (nearStart + nearTalk.size()) / block * block;
  std::vector<int16_t> farEnd(total, 0), nearEnd(total, 0), microphone(total), out(total);
  std::copy(farTalk.begin(), farTalk.end(), farEnd.begin());
  // Copies only what fits up to total, so at most the last partial block of near talk is dropped.
  std::copy_n(nearTalk.begin(), total - nearStart, nearEnd.begin() + ptrdiff_t(nearStart));

  // 50 ms at 16000 Hz gives 800 samples of delay; -6 dB gives a gain of 10^-0.3, about 0.5.
  const size_t delay = size_t(path.delayMs) * size_t(rate) / 1000;
  const double gain = std::pow(10.0, path.gainDb / 20.0);
  for (size_t i = 0; i < total; ++i) {
    const double echo = i >= delay ? gain * farEnd[i - delay] : 0.0;
    // Clamped to the 16-bit range instead of wrapping, as a saturating microphone would.
    microphone[i] = int16_t(std::clamp(echo + nearEnd[i], -32768.0, 32767.0));
  }
  for (size_t i = 0; i < total; i += block) cancel(&microphone[i], &farEnd[i], &out[i]);

  // The echo of the far end's last sample arrives delay samples after it.
  const size_t echoEnd = farTalk.size() + delay;
  const Window farAlone{size_t(kConvergedS * rate), nearStart};
  const Window doubleTalk{nearStart, echoEnd};
  const Window nearAlone{echoEnd + size_t(kEchoTailS * rate), total};
  // The band split delays the output by up to ~9 ms; a short stretch of near-end speech finds it.
  const Window lagProbe{nearAlone.begin, nearAlone.begin + size_t(rate) / 2};
  // rate / 50 samples, 20 ms, is passed as the bound, above the ~9 ms expected delay.
  const int32_t lag = bestAlignment(lagProbe.of(nearEnd), lagProbe.of(out), rate / 50).lag;
  // Not cut at the window's end, so samples after it stay available when snrDb compares at the
  // lag.
  const auto outFrom = [&](const Window& w) { return std::span<const int16_t>(out).subspan(w.begin); };

  return EchoFigures{
      .echoReductionDb = levelDb(farAlone.of(microphone)) - levelDb(farAlone.of(out)),
      .nearLossDb = levelDb(nearAlone.of(nearEnd)) - levelDb(nearAlone.of(out)),
      .nearSnrDb = snrDb(nearAlone.of(nearEnd), outFrom(nearAlone), lag),
      .doubleTalkSnrDb = snrDb(doubleTalk.of(nearEnd), outFrom(doubleTalk), lag),
  };
}

void expectEchoCancelled(const std::optional<EchoFigures>& figures) {
  // ASSERT_TRUE returns from this function on failure, so the dereferences below never see an
  // empty optional.
  ASSERT_TRUE(figures) << "espeak-ng could not render the test sentences";
  ::testing::Test::RecordProperty("echoReductionDb", std::to_string(figures->echoReductionDb));
  ::testing::Test::RecordProperty("nearLossDb", std::to_string(figures->nearLossDb));
  ::testing::Test::RecordProperty("nearSnrDb", std::to_string(figures->nearSnrDb));
  ::testing::Test::RecordProperty("doubleTalkSnrDb", std::to_string(figures->doubleTalkSnrDb));
  EXPECT_GE(figures->echoReductionDb, 15.0);
  EXPECT_LT(std::abs(figures->nearLossDb), 1.0);
  EXPECT_GT(figures->nearSnrDb, 10.0);
  EXPECT_GT(figures->doubleTalkSnrDb, 3.0);
}

}  // namespace tlk::test
