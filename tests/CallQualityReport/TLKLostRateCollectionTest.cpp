/*
 * Tests TLKLostRateCollection, which tracks each member's playing spans through enable, start and
 * end, and stalls through startFreeze and endFreeze. From these it keeps interval and duration
 * lists, total playing time and a whole-call stall rate, and on a timer it adds one result per
 * minute. Each case is a list of steps for member kUid, run on a SimRuntime so minute timers fire
 * in virtual time; per-minute results are a float rate or an int32 marker.
 */
#include "CallQualityReport/Models/TLKLostRateCollection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "CallQualityReport/TLKCallQualityDefine.h"
#include "Runtime/SimRuntime.h"

namespace tlk {
namespace {

using ::testing::ElementsAre;
using ::testing::FloatNear;
using ::testing::IsEmpty;
using ::testing::VariantWith;

constexpr int64_t kUid = 7;

using Step = std::function<void(TLKLostRateCollection&)>;
// Each helper binds one call to member kUid at time t; note leavedTime takes the time before the
// uid.
Step enableAt(int64_t t) {
  return [t](auto& c) { c.setEnable(true, kUid, t); };
}
Step disableAt(int64_t t) {
  return [t](auto& c) { c.setEnable(false, kUid, t); };
}
Step startAt(int64_t t) {
  return [t](auto& c) { c.start(kUid, t); };
}
Step endAt(int64_t t) {
  return [t](auto& c) { c.end(kUid, t); };
}
Step freezeAt(int64_t t) {
  return [t](auto& c) { c.startFreeze(kUid, t); };
}
Step unfreezeAt(int64_t t) {
  return [t](auto& c) { c.endFreeze(kUid, t); };
}
Step leaveAt(int64_t t) {
  return [t](auto& c) { c.leavedTime(t, kUid); };
}

class TLKLostRateCollectionTest : public ::testing::Test {
 protected:
  // The collection runs on the simulated runtime and the quality queue's label.
  TLKLostRateCollection make(TLKLostRateCollectionConfig config) { return {config, rt, qualityQueue}; }
  // Members without a whole-call rate are absent from the map.
  std::map<int64_t, double> rates(const TLKLostRateCollection& c) {
    std::map<int64_t, double> out;
    c.totalRate([&](int64_t uid, double rate) { out[uid] = rate; });
    return out;
  }

  SimRuntime rt;
  std::shared_ptr<Queue> qualityQueue = rt.makeSerialQueue(TLKCallQualityQueueLabel);
};

// In the first case the stall splits the span 1000–9000 into intervals 4000 and 3700, durations
// open with -1 then 300, and the rate is 300 / 8000 × 100 = 3.75; a pause adds a negative interval
// such as -3000 with 0 durations, while disabling and enabling again adds none.
TEST_F(TLKLostRateCollectionTest, WholeCallStallsAndIntervals) {
  const auto audio = TLKLostRateCollectionConfig::audio();
  const auto video = TLKLostRateCollectionConfig::video();
  const struct {
    const char* name;
    TLKLostRateCollectionConfig config;
    std::vector<Step> steps;
    std::vector<int64_t> intervals, durations;
    int64_t totalMixTime;
    std::optional<double> rate;
  } cases[] = {
      {"one audio stall",
       audio,
       {enableAt(1000), startAt(1000), freezeAt(5000), unfreezeAt(5300), endAt(9000)},
       {4000, 3700},
       {-1, 300},
       8000,
       3.75},
      {"audio stall below 100 ms",
       audio,
       {enableAt(1000), startAt(1000), freezeAt(5000), unfreezeAt(5080), endAt(9000)},
       {8000},
       {-1},
       8000,
       0},
      {"video stall of 149 ms",
       video,
       {enableAt(1000), startAt(1000), freezeAt(5000), unfreezeAt(5149), endAt(9000)},
       {8000},
       {-1},
       8000,
       0},
      {"video stall of 150 ms",
       video,
       {enableAt(1000), startAt(1000), freezeAt(5000), unfreezeAt(5150), endAt(9000)},
       {4000, 3850},
       {-1, 150},
       8000,
       100.0 * 150 / 8000},
      {"a pause between spans",
       audio,
       {enableAt(1000), startAt(1000), endAt(2000), startAt(5000)},
       {1000, -3000},
       {-1, 0, 0},
       1000,
       0},
      {"after a pause, intervals count from the new span",
       audio,
       {enableAt(1000), startAt(1000), freezeAt(5000), unfreezeAt(5300), endAt(9000), startAt(12000),
        freezeAt(14000), unfreezeAt(14300), endAt(20000)},
       {4000, 3700, -3000, 2000, 5700},
       {-1, 300, 0, 0, 300},
       16000,
       3.75},
      {"disabled and enabled again: no pause",
       audio,
       {enableAt(1000), startAt(1000), disableAt(2000), enableAt(5000), startAt(5000), endAt(6000)},
       {1000, 1000},
       {-1},
       2000,
       0},
      {"a span ending in a stall",
       audio,
       {enableAt(1000), startAt(1000), freezeAt(2000), endAt(2500)},
       {1000},
       {-1, 500},
       1500,
       100.0 * 500 / 1500},
      {"leaving ends the stall and the span",
       audio,
       {enableAt(1000), startAt(1000), freezeAt(5000), leaveAt(5500)},
       {4000},
       {-1, 500},
       4500,
       100.0 * 500 / 4500},
      {"nothing starts while disabled",
       audio,
       {startAt(1000), freezeAt(2000), unfreezeAt(3000), endAt(4000)},
       {},
       {},
       0,
       std::nullopt},
      {"stall before the span and end without start",
       audio,
       {enableAt(1000), freezeAt(1500), endAt(1800), startAt(2000), unfreezeAt(2600), endAt(3000)},
       {1000},
       {-1},
       1000,
       0},
      {"another medium type records no stalls",
       {2, 0, 0},
       {enableAt(1000), startAt(1000), freezeAt(2000), unfreezeAt(3000), endAt(4000)},
       {3000},
       {-1},
       3000,
       0},
  };
  // Audio stalls under 100 ms and video stalls under 150 ms leave no entry; steps taken while
  // disabled, and stalls or ends outside a span, are ignored.
  for (const auto& c : cases) {
    TLKLostRateCollection collection = make(c.config);
    for (const Step& step : c.steps) step(collection);
    const auto& model = *collection.models().at(kUid);
    EXPECT_EQ(model.intervals(), c.intervals) << c.name;
    EXPECT_EQ(model.durations(), c.durations) << c.name;
    EXPECT_EQ(model.totalMixTime(), c.totalMixTime) << c.name;
    auto rate = rates(collection);
    if (c.rate) {
      EXPECT_DOUBLE_EQ(rate[kUid], *c.rate) << c.name;
    } else {
      // With no playing time at all, no rate is reported for the member.
      EXPECT_FALSE(rate.contains(kUid)) << c.name;
    }
  }
}

TEST_F(TLKLostRateCollectionTest, StatisticsAndSequencesPerMember) {
  TLKLostRateCollection c = make(TLKLostRateCollectionConfig::audio());
  for (const Step& step : {enableAt(1000), startAt(1000), endAt(2000), startAt(5000), freezeAt(6000),
                           unfreezeAt(6400), endAt(7000)}) {
    step(c);
  }
  const TLKQualityData& intervals = *c.interval().at(kUid);
  EXPECT_EQ(intervals.min(), -1);  // the pause marks the statistic
  EXPECT_EQ(intervals.max(), 1000);
  EXPECT_EQ(c.duration().at(kUid)->max(), 400);

  std::map<int64_t, std::vector<int64_t>> seen;
  c.intervals([&](int64_t uid, const auto& list) { seen[uid] = list; });
  // Spans 1000–2000 and 5000–7000 give 1000, the pause -3000, then 1000 up to the stall at 6000
  // and 600 from 6400 to the end.
  EXPECT_THAT(seen[kUid], ElementsAre(1000, -3000, 1000, 600));
  c.durations([&](int64_t uid, const auto& list) { seen[uid] = list; });
  EXPECT_THAT(seen[kUid], ElementsAre(-1, 0, 0, 400));
}

TEST_F(TLKLostRateCollectionTest, UidZeroIsIgnoredAndLeaveNeedsAKnownMember) {
  TLKLostRateCollection c = make(TLKLostRateCollectionConfig::audio());
  // Uid 0 never makes a model, and leaving or joining an unknown member creates none either.
  c.setEnable(true, 0, 1000);
  c.start(0, 1000);
  c.startTimerFirst(60, 0);
  c.leavedTime(1000, 5);
  c.joinUid(5);
  EXPECT_THAT(c.models(), IsEmpty());
}

TEST_F(TLKLostRateCollectionTest, EnableAllAndEndAllReachEveryMember) {
  TLKLostRateCollection c = make(TLKLostRateCollectionConfig::audio());
  for (int64_t uid : {5, 6}) {
    c.setEnable(true, uid, 1000);
    c.start(uid, 1000);
  }
  c.startFreeze(6, 1500);
  c.enableAll(false, 2000);  // ends both spans; the stall is reported
  c.enableAll(true, 3000);
  for (int64_t uid : {5, 6}) c.start(uid, 3000);
  c.endAllWithTime(3500);
  // Member 5 plays 1000 + 500 ms; member 6's stall from 1500 is closed at 2000 and reported as 500
  // ms.
  EXPECT_EQ(c.models().at(5)->totalMixTime(), 1500);
  EXPECT_THAT(c.models().at(5)->intervals(), ElementsAre(1000, 500));
  EXPECT_THAT(c.models().at(6)->lostList(), ElementsAre(500));
  EXPECT_THAT(rates(c), ElementsAre(std::pair<const int64_t, double>{5, 0.0},
                                    std::pair<const int64_t, double>{6, 100.0 * 500 / 1500}));
}

// Per-minute results in virtual time: the collection's minute timer reads the runtime's wall clock.
class TLKLostRateMinuteTest : public TLKLostRateCollectionTest {
 protected:
  // Runs the runtime to `ms` after the start and applies the step at that wall time.
  void at(int64_t ms, const std::function<Step(int64_t)>& step) {
    // Times are offsets from the simulated start; the step uses the wall clock reached.
    rt.runUntil(ms);
    step(rt.clock().wallMs())(collection);
  }
  // One entry per tick, either a float rate or an int32 marker such as -2.
  const std::vector<TLKXLAResult>& minutes() { return collection.models().at(kUid)->array(); }

  TLKLostRateCollection collection = make(TLKLostRateCollectionConfig::audio());
};

TEST_F(TLKLostRateMinuteTest, ShortStallsDoNotCountInAMinute) {
  at(0, enableAt);
  collection.startTimerFirst(60, kUid);
  rt.runUntil(60'000);
  ASSERT_THAT(minutes(), ElementsAre(VariantWith<float>(0.0f)));  // nothing played
  at(70'000, startAt);
  at(80'000, freezeAt);
  // This 150 ms stall is under the 200 ms audio limit for a minute and does not count; the 450 ms
  // stall at 90 s does.
  at(80'150, unfreezeAt);
  at(90'000, freezeAt);
  at(90'450, unfreezeAt);
  at(110'000, endAt);
  rt.runUntil(120'000);
  // The minute's playing time starts from -1 after the first tick.
  EXPECT_THAT(minutes(), ElementsAre(VariantWith<float>(0.0f),
                                     VariantWith<float>(FloatNear(100.0f * 450 / 39999, 1e-5f))));
}

// A stall counts in a minute only when longer than its medium's limit: 200 ms of audio, 600 ms of video.
TEST_F(TLKLostRateCollectionTest, StallsCountInAMinuteOnlyAboveTheirLimit) {
  struct Case {
    bool video;
    int64_t stallMs;
    bool counts;
  };
  // Each limit itself does not count; one ms more does.
  const Case cases[] = {{false, 200, false}, {false, 201, true}, {true, 600, false}, {true, 601, true}};
  // Each case starts 100 s after the previous one on the shared runtime, so their ticks stay
  // apart.
  int64_t base = 0;
  for (const Case& c : cases) {
    auto collection =
        make(c.video ? TLKLostRateCollectionConfig::video() : TLKLostRateCollectionConfig::audio());
    auto at = [&](int64_t ms, const std::function<Step(int64_t)>& step) {
      rt.runUntil(base + ms);
      step(rt.clock().wallMs())(collection);
    };
    at(0, enableAt);
    collection.startTimerFirst(60, kUid);
    at(1'000, startAt);
    at(10'000, freezeAt);
    at(10'000 + c.stallMs, unfreezeAt);
    rt.runUntil(base + 60'000);
    const auto& minutes = collection.models().at(kUid)->array();
    ASSERT_EQ(minutes.size(), 1u) << c.stallMs;
    const float rate = std::get<float>(minutes[0]);
    EXPECT_EQ(rate > 0, c.counts) << (c.video ? "video " : "audio ") << c.stallMs << " ms: " << rate;
    // Closes the member before the next case.
    collection.endAllWithTime(rt.clock().wallMs());
    base += 100'000;
  }
}

TEST_F(TLKLostRateMinuteTest, OpenSpansAndStallsAreCutAtTheTick) {
  at(0, enableAt);
  collection.startTimerFirst(60, kUid);
  at(10'000, startAt);
  // The span 10000–60000 gives 50000 ms at the tick, and the stall cut there adds 100 ms to the
  // first minute.
  at(59'900, freezeAt);
  at(60'100, unfreezeAt);  // the 100 ms after the tick alone are too short to count
  rt.runUntil(120'000);
  EXPECT_THAT(minutes(), ElementsAre(VariantWith<float>(FloatNear(100.0f * 100 / 50000, 1e-6f)),
                                     VariantWith<float>(0.0f)));
}

TEST_F(TLKLostRateMinuteTest, AStallAllMinuteLongIsCappedAt100) {
  at(0, enableAt);
  collection.startTimerFirst(60, kUid);
  at(1'000, startAt);
  // The stall opens with the span and is never closed, so both minutes reach the cap.
  at(1'000, freezeAt);
  rt.runUntil(120'000);
  // The second minute's stall (60000 ms) outlasts its playing time (59999 ms).
  EXPECT_THAT(minutes(), ElementsAre(VariantWith<float>(100.0f), VariantWith<float>(100.0f)));
}

// The first tick comes at 30 s; the member leaves at 50 s, so the ticks at 90 s and 150 s give -2.
TEST_F(TLKLostRateMinuteTest, LeftMembersGetMinus2UntilTheyJoinAgain) {
  at(0, enableAt);
  at(0, startAt);
  collection.startTimerFirst(30, kUid);
  rt.runUntil(30'000);
  at(50'000, leaveAt);
  rt.runUntil(150'000);
  collection.joinUid(kUid);
  at(150'000, startAt);
  at(160'000, freezeAt);
  at(163'000, unfreezeAt);
  // After joining again at 150 s, the 3000 ms stall over the minute to 210 s gives the last result
  // and XLALastLostRate.
  rt.runUntil(210'000);
  const float lastMinute = 100.0f * 3000 / 59999;
  EXPECT_THAT(minutes(),
              ElementsAre(VariantWith<float>(0.0f), VariantWith<int32_t>(-2), VariantWith<int32_t>(-2),
                          VariantWith<float>(FloatNear(lastMinute, 1e-4f))));
  float last = -1;
  collection.XLALastLostRate([&](int64_t, float rate) { last = rate; });
  EXPECT_NEAR(last, lastMinute, 1e-4f);
}

TEST_F(TLKLostRateMinuteTest, FirstTickAfterTheDelayThenEveryMinute) {
  at(0, enableAt);
  collection.startTimerFirst(16, kUid);
  // The first delay is 16 s, and after that first tick the interval becomes 60, so the next tick
  // comes at 76 s.
  EXPECT_EQ(collection.models().at(kUid)->XLATimeinterval(), 16);
  rt.runUntil(15'999);
  EXPECT_THAT(minutes(), IsEmpty());
  rt.runUntil(16'000);
  EXPECT_EQ(minutes().size(), 1u);
  EXPECT_EQ(collection.models().at(kUid)->XLATimeinterval(), 60);
  rt.runUntil(75'999);
  EXPECT_EQ(minutes().size(), 1u);
  rt.runUntil(76'000);
  EXPECT_EQ(minutes().size(), 2u);
}

TEST_F(TLKLostRateMinuteTest, StopEndsTheTimersWithoutALastMinute) {
  at(0, enableAt);
  at(0, startAt);
  collection.startTimerFirst(60, kUid);
  rt.runUntil(60'000);
  // No result follows stop, not even for the part minute.
  collection.stop();
  rt.runUntil(600'000);
  EXPECT_EQ(minutes().size(), 1u);
  // Idling succeeds, so no timer is left pending.
  EXPECT_TRUE(rt.runUntilIdle());
}

// A stopped model adds a result for its last part minute only when more than 15000 ms were played.
TEST(TLKLostRateCollectionModelTest, AStoppedLastPartMinuteNeedsMoreThan15Seconds) {
  const struct {
    int64_t playedMs;
    size_t results;
  } cases[] = {{15'000, 0}, {15'001, 1}};
  for (const auto& c : cases) {
    TLKLostRateCollectionModel model;
    model.enable(true, 1);
    model.startWithTime(1);
    model.setStop(true);
    model.calculateWithTime(1 + c.playedMs);
    EXPECT_EQ(model.array().size(), c.results) << c.playedMs;
  }
}

TEST_F(TLKLostRateMinuteTest, DroppedCollectionEndsItsTimers) {
  auto dropped =
      std::make_unique<TLKLostRateCollection>(TLKLostRateCollectionConfig::video(), rt, qualityQueue);
  dropped->setEnable(true, kUid, rt.clock().wallMs());
  dropped->startTimerFirst(60, kUid);
  // Destroying the collection with its timer running leaves nothing for the runtime to run.
  dropped.reset();
  EXPECT_TRUE(rt.runUntilIdle());
}

}  // namespace
}  // namespace tlk
