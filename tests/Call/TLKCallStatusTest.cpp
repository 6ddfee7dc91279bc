/*
 * Checks how TLKCallStatus turns a second's link figures into a network quality score, and what it
 * passes on. Each penalty is first tried against a reachable status. Later tests cover the fade
 * after upstream bandwidth is lost, the sampled log line chosen by a random draw, and the samples
 * handed to the real-time quality report on its queue. The fixture supplies the clock, logger and
 * quality manager, while a fixed random source decides whether the figures are logged.
 */
#include "Call/TLKCallStatus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CallQualityReport/QualityFixture.h"
#include "Runtime/Random.h"

namespace tlk {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Draws a fixed number, to force or suppress the sampled log line.
class FixedRandom final : public RandomSource {
 public:
  explicit FixedRandom(uint64_t value) : value_(value) {}
  // Returns the same draw on every call, so a test decides once whether the log line appears.
  uint64_t nextU64() override { return value_; }

 private:
  uint64_t value_;
};

class TLKCallStatusTest : public test::QualityFixture {
 protected:
  int32_t score(const TLKCallStatus& status) {
    // Scores with a draw of 7, which is not a multiple of ten, so no figures line is logged.
    return status.getNetworkQuality(rt.clock(), unsampled, sdwan.logger(), quality);
  }

  FixedRandom unsampled{7};
};

TEST_F(TLKCallStatusTest, ScoreFollowsEveryPenalty) {
  // Each row changes one or two figures from a neutral reachable status. Unreachable (0) scores 0
  // whatever the losses, a warning (-1) leaves 40, and -2 gives 0. Downstream loss leaves at least
  // 1, and jitter and RTT at most halve the score. RTT up to 100 and jitter buffer loss up to 5
  // cost nothing. A downstream bandwidth of 0 or 1000 or an upstream of 500 costs nothing either.
  const struct {
    const char* name;
    std::function<void(TLKCallStatus&)> set;
    int32_t expected;
  } cases[] = {
      {"all neutral", [](TLKCallStatus&) {}, 100},
      {"no network", [](TLKCallStatus& s) { s.networkReachable = 0, s.lossRateDown = 10; }, 0},
      {"loss down and RTT", [](TLKCallStatus& s) { s.lossRateDown = 10, s.RTT = 300; }, 68},
      {"loss down capped at 99", [](TLKCallStatus& s) { s.lossRateDown = 80; }, 1},
      {"huge loss down", [](TLKCallStatus& s) { s.lossRateDown = INT32_MAX; }, 1},
      {"loss up", [](TLKCallStatus& s) { s.lossRateUp = 30; }, 70},
      {"loss down then up", [](TLKCallStatus& s) { s.lossRateDown = 5, s.lossRateUp = 15; }, 76},
      {"jitter", [](TLKCallStatus& s) { s.jitterCount = 3; }, 85},
      {"jitter capped at 50%", [](TLKCallStatus& s) { s.jitterCount = 40; }, 50},
      {"RTT of 100 is free", [](TLKCallStatus& s) { s.RTT = 100; }, 100},
      {"RTT capped at 50%", [](TLKCallStatus& s) { s.RTT = 5000; }, 50},
      {"bandwidth down 0", [](TLKCallStatus& s) { s.bandwidthDown = 0; }, 100},
      {"bandwidth down 1000", [](TLKCallStatus& s) { s.bandwidthDown = 1000; }, 100},
      {"bandwidth down 999", [](TLKCallStatus& s) { s.bandwidthDown = 999; }, 80},
      {"bandwidth down 700", [](TLKCallStatus& s) { s.bandwidthDown = 700; }, 70},
      {"bandwidth down 500", [](TLKCallStatus& s) { s.bandwidthDown = 500; }, 66},
      {"bandwidth down 300", [](TLKCallStatus& s) { s.bandwidthDown = 300; }, 8},
      {"bandwidth down 30", [](TLKCallStatus& s) { s.bandwidthDown = 30; }, 5},
      {"bandwidth up 300", [](TLKCallStatus& s) { s.bandwidthUp = 300; }, 80},
      {"bandwidth up 200", [](TLKCallStatus& s) { s.bandwidthUp = 200; }, 16},
      {"bandwidth up 500", [](TLKCallStatus& s) { s.bandwidthUp = 500; }, 100},
      {"jitter buffer loss", [](TLKCallStatus& s) { s.jitterBufferLossRate = 10; }, 80},
      {"jitter buffer loss 5 is free", [](TLKCallStatus& s) { s.jitterBufferLossRate = 5; }, 100},
      {"jitter buffer loss spares a low score",
       [](TLKCallStatus& s) { s.lossRateDown = 30, s.jitterBufferLossRate = 20; }, 40},
      {"reachability warning", [](TLKCallStatus& s) { s.networkReachable = -1; }, 40},
      {"warning on a score of 10", [](TLKCallStatus& s) { s.networkReachable = -1, s.lossRateDown = 45; }, 1},
      {"nothing received for 3 s", [](TLKCallStatus& s) { s.networkReachable = -2; }, 0},
      {"live time halves", [](TLKCallStatus& s) { s.liveAccumulateTime = 100; }, 50},
      {"live time floor is 20%", [](TLKCallStatus& s) { s.liveAccumulateTime = 200; }, 20},
      {"live time floor on a low score",
       [](TLKCallStatus& s) { s.liveAccumulateTime = 1000, s.lossRateDown = 40; }, 4},
  };
  for (const auto& c : cases) {
    TLKCallStatus status;
    // Reachability 1 is set before each row so other rows are not scored as offline; the rows that
    // test reachability overwrite it.
    status.networkReachable = 1;
    c.set(status);
    EXPECT_EQ(score(status), c.expected) << c.name;
  }
}

TEST_F(TLKCallStatusTest, LostUpstreamBandwidthFadesTheScoreAfter2500Ms) {
  const int64_t now = rt.clock().wallMs();
  // A bandwidthUp of -1 counts as lost. The rows fit a fade that starts 2500 ms after the last
  // available time and removes one point per 100 ms. At 3000 ms, 500 ms past that point, 5 points
  // go and 95 remains; at 7500 ms half remains; from 12500 ms on the score sits at its floor of 1.
  const struct {
    int64_t lastAvailableMs;
    int32_t bandwidthUp;
    int32_t expected;
  } cases[] = {
      {now - 2500, -1, 100},                        // not yet
      {now - 3000, -1, 95},                         // 5 % gone
      {now - 7500, -1, 50},  {now - 12500, -1, 1},  // f = 100: nothing left, floored at 1
      {now - 12600, -1, 1},                         // f > 100
      {-1, -1, 100},                                // never available
      {now - 7500, 0, 100},                         // a zero bandwidth is no loss
  };
  for (const auto& c : cases) {
    TLKCallStatus status;
    status.networkReachable = 1;
    status.bandwidthUp = c.bandwidthUp;
    status.lastBandwidthdUpAvailable = c.lastAvailableMs;
    EXPECT_EQ(score(status), c.expected) << now - c.lastAvailableMs;
  }
}

TEST_F(TLKCallStatusTest, FiguresAreLoggedWhenTheDrawIsAMultipleOfTen) {
  TLKCallStatus status;
  status.networkReachable = 1;
  status.lossRateDown = 10;
  status.RTT = 300;
  status.bandwidthDown = 1200;
  status.bandwidthUp = 600;
  FixedRandom sampled(30);
  // Draw 30 logs the figures once. The second scoring draws 7 and adds no line, so exactly one
  // info line appears.
  EXPECT_EQ(status.getNetworkQuality(rt.clock(), sampled, sdwan.logger(), quality), 68);
  EXPECT_EQ(score(status), 68);
  EXPECT_THAT(
      log.texts(TLKLogLevelInfo),
      ElementsAre("net quality: 68. loss:10, 0, jitter:0, RTT:300, bandwidth:1200, 600. jitterBufferLoss:0, "
                  "net reachable:1"));
}

TEST_F(TLKCallStatusTest, ScoreAndFiguresGoToTheRealTimeReport) {
  quality.createNewData();
  TLKCallStatus status;
  status.networkReachable = -1;
  status.lossRateDown = 1, status.lossRateUp = 2, status.jitterCount = 3, status.RTT = 40;
  status.bandwidthUp = 500, status.bandwidthDown = 1000, status.jitterBufferLossRate = 5;
  const int32_t v = score(status);
  EXPECT_THAT(*journal, IsEmpty());  // recorded later, on the quality queue
  // Running until idle lets the queued work record the sample, with the score and seven figures,
  // then the reachability value.
  rt.runUntilIdle();
  EXPECT_THAT(*journal,
              ElementsAre("realTime.addNetworkSample(" + std::to_string(v) + ",1,2,3,40,500,1000,5)",
                          "realTime.setNetworkReachable(-1)"));

  journal->clear();
  // An unreachable status scores 0 and sends nothing to the report.
  status.networkReachable = 0;
  EXPECT_EQ(score(status), 0);
  rt.runUntilIdle();
  EXPECT_THAT(*journal, IsEmpty());
}

TEST_F(TLKCallStatusTest, NewStatusHasTheDocumentedDefaults) {
  const TLKCallStatus status;
  // -1 marks upstream bandwidth as never available, which the fade rows rely on.
  EXPECT_EQ(status.lastBandwidthdUpAvailable, -1);
  EXPECT_EQ(status.voiceRatio, 0);
  EXPECT_TRUE(status.denoiseOn);
}

}  // namespace
}  // namespace tlk
