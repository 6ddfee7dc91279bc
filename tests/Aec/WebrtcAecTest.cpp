/*
 * Checks the C interface of the WebRTC echo canceller. It tests which sample rates and channel
 * counts init accepts, and that a null state makes cancel and destroy do nothing. It also checks
 * that at 16000, 32000 and 48000 Hz an echo scenario (far end delayed 80 ms, attenuated 9 dB) is
 * cancelled while the near end is kept. makeState wraps each state in a unique_ptr whose deleter
 * is the destroy call, so every case frees what it created.
 */
#include "Aec/WebrtcAec.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Aec/EchoScenario.h"

namespace tlk {
namespace {

using StatePtr = std::unique_ptr<WebrtcAecState, decltype(&webrtc_aec_state_destroy)>;

// When init fails the unique_ptr holds null, and a unique_ptr never calls its deleter on null, so
// rejected cases need no special handling.
StatePtr makeState(int32_t sampleRate, int32_t channels) {
  return {webrtc_aec_state_init(sampleRate, channels), &webrtc_aec_state_destroy};
}

TEST(WebrtcAecTest, InitAcceptsTheCancellersRatesInMonoOnly) {
  struct Case {
    int32_t sampleRate;
    int32_t channels;
    bool accepted;
  };
  // Only 16000, 32000 and 48000 Hz in mono are accepted; other rates, zero, negative values and
  // stereo are refused.
  const Case cases[] = {
      {16000, 1, true},  {32000, 1, true},  {48000, 1, true},   {8000, 1, false},
      {44100, 1, false}, {96000, 1, false}, {0, 1, false},      {-48000, 1, false},
      {48000, 0, false}, {48000, 2, false}, {48000, -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sampleRate << " Hz, " << c.channels << " channel(s)");
    EXPECT_EQ(makeState(c.sampleRate, c.channels) != nullptr, c.accepted);
  }
}

TEST(WebrtcAecTest, NullStateLeavesTheOutputAlone) {
  const std::vector<int16_t> nearEnd(480, 1000), farEnd(480, 500);
  // The output is prefilled with 7 so the check below shows cancel wrote nothing when the state is
  // null.
  std::vector<int16_t> out(480, 7);
  webrtc_aec_cancel(nullptr, nearEnd.data(), farEnd.data(), out.data());
  EXPECT_EQ(out, std::vector<int16_t>(480, 7));
  webrtc_aec_state_destroy(nullptr);
}

// 16000 Hz runs on one band, 32000 and 48000 Hz on split bands.
class WebrtcAecRateTest : public testing::TestWithParam<int32_t> {};

TEST_P(WebrtcAecRateTest, RemovesSpeechEchoAndKeepsTheNearEnd) {
  auto state = makeState(GetParam(), 1);
  ASSERT_NE(state, nullptr);
  test::expectEchoCancelled(
      test::runEchoScenario(GetParam(), {.delayMs = 80, .gainDb = -9},
                            [&](const int16_t* microphone, const int16_t* farEnd, int16_t* out) {
                              webrtc_aec_cancel(state.get(), microphone, farEnd, out);
                            }));
}

INSTANTIATE_TEST_SUITE_P(Rates, WebrtcAecRateTest, testing::Values(16000, 32000, 48000));

}  // namespace
}  // namespace tlk
