/*
 * Drives TLKAudioGraph's start and stop against the fixture's virtual device, with scripted
 * AUGraphStart faults and the test clock rt. A failed start posts a notification carrying event 90
 * and schedules a retry. The n-th retry runs n seconds after the attempt before it, giving retries
 * at 1, 3, 6 and 10 s and so on, nine at most. Stopping, destroying or dropping the graph, or a
 * new start by the caller, ends pending retries. Each test advances rt, then compares the posted
 * notifications, the logged retry lines, failedSteps() and the graph's startFailed and startCount.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Audio/AudioGraphFixture.h"
#include "Audio/TLKAudioGraph.h"

namespace tlk::test {
namespace {

// Starting, stopping, and the announced, delayed retries of a failed start.
class TLKAudioGraphStartTest : public AudioGraphFixture {
 protected:
  // Every test starts from a created graph, so AUGraphStart reaches the device.
  void SetUp() override { graph->AUGraphCreate(); }

  // Makes the next `times` AUGraphStart calls on the device fail with status -1; kEveryTime makes
  // all of them fail.
  void failStarts(int32_t times) { device->faults().add(AudioOperation::AUGraphStart, -1, times); }

  // Collects the clock times, in ms, at which failure notifications were posted.
  std::vector<int64_t> postedTimes() const {
    std::vector<int64_t> times;
    for (const auto& p : posted) times.push_back(p.atMs);
    return times;
  }
  // Builds the retry log lines expected at the given times; the i-th entry announces a wait of i +
  // 1 seconds.
  std::vector<std::pair<int64_t, std::string>> expectedRetries(const std::vector<int64_t>& atMs) const {
    std::vector<std::pair<int64_t, std::string>> out;
    for (size_t i = 0; i < atMs.size(); ++i) {
      out.emplace_back(atMs[i], "AUGraph: try to restart after " + std::to_string(i + 1) + " seconds");
    }
    return out;
  }
};

// Both misuses only log a warning, and the second start is not logged as a start. The 20 ms
// between start and stop deliver exactly two 10 ms blocks, and none arrive after the stop.
TEST_F(TLKAudioGraphStartTest, StartingARunningGraphAndStoppingAStoppedOneOnlyLog) {
  graph->AUGraphStart();
  graph->AUGraphStart();
  EXPECT_TRUE(log.has(TLKLogLevelWarning, "AUGraph: Cannot start already started AUGraph."));
  EXPECT_EQ(log.countStarting(TLKLogLevelInfo, "AUGraph: AUGraph start..."), 1u);
  rt.advance(20);
  graph->AUGraphStop();
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "AUGraph: stop..."));
  EXPECT_FALSE(graph->isAUGraphRunning());
  graph->AUGraphStop();
  EXPECT_TRUE(log.has(TLKLogLevelWarning, "AUGraph: Cannot stop already stopped AUGraph."));
  rt.advance(100);
  EXPECT_EQ(delegate->blockBytes.size(), 2u);
  EXPECT_TRUE(failedSteps().empty());
  EXPECT_TRUE(posted.empty());
}

// The script gives three failures, then success. The failure at 0 and the retries at 1000 and 3000
// each post, and the retry at 6000 (3000 + 3 s) succeeds. startCount keeps the three failures.
// Audio runs from 6000 to 20000 ms, and 14000 / 10 gives the 1400 blocks.
TEST_F(TLKAudioGraphStartTest, AStartFailingThreeTimesIsAnnouncedAndRetriedAfterOneTwoAndThreeSeconds) {
  failStarts(3);
  graph->AUGraphStart();
  EXPECT_TRUE(graph->startFailed());
  EXPECT_EQ(graph->startCount(), 1);
  rt.advance(20'000);

  EXPECT_EQ(postedTimes(), (std::vector<int64_t>{0, 1000, 3000}));
  for (const auto& p : posted) EXPECT_EQ(p.userInfo, (Dict{{"event", 90}}));
  // The first failure is the caller's; the retries run on the shared queue.
  EXPECT_FALSE(posted[0].onSharedQueue);
  EXPECT_TRUE(posted[1].onSharedQueue && posted[2].onSharedQueue);
  EXPECT_EQ(retries(), expectedRetries({1000, 3000, 6000}));
  EXPECT_EQ(log.countStarting(TLKLogLevelError, "AUGraph: is not running after Start!!!"), 3u);
  EXPECT_EQ(failedSteps(), std::vector<std::string>(3, "AUGraphStart"));

  EXPECT_TRUE(graph->isAUGraphRunning());
  EXPECT_FALSE(graph->startFailed());
  EXPECT_EQ(graph->startCount(), 3);
  // Audio flows from the successful retry on.
  EXPECT_EQ(delegate->blockBytes.size(), 1400u);
}

// The stop at 1500 finds the graph not running, so it warns. It still clears the failure state and
// cancels the retry due at 3000, so only the retry at 1000 ran.
TEST_F(TLKAudioGraphStartTest, AStopBetweenRetriesEndsThem) {
  failStarts(AudioFaultScript::kEveryTime);
  graph->AUGraphStart();
  rt.advance(1500);
  graph->AUGraphStop();
  EXPECT_TRUE(log.has(TLKLogLevelWarning, "AUGraph: Cannot stop already stopped AUGraph."));
  EXPECT_FALSE(graph->startFailed());
  EXPECT_EQ(graph->startCount(), 0);
  rt.advance(60'000);
  EXPECT_EQ(postedTimes(), (std::vector<int64_t>{0, 1000}));
  EXPECT_EQ(retries(), expectedRetries({1000}));
}

// The first failure plus nine retries make ten posts and a startCount of 10. After the ninth
// retry, at 45000, nothing more is scheduled and the graph stays failed.
TEST_F(TLKAudioGraphStartTest, TenFailuresGetNineRetriesOnly) {
  failStarts(AudioFaultScript::kEveryTime);
  graph->AUGraphStart();
  rt.advance(120'000);
  EXPECT_EQ(retries(), expectedRetries({1000, 3000, 6000, 10000, 15000, 21000, 28000, 36000, 45000}));
  EXPECT_EQ(posted.size(), 10u);
  EXPECT_EQ(graph->startCount(), 10);
  EXPECT_TRUE(graph->startFailed());
  EXPECT_FALSE(graph->isAUGraphRunning());
}

// The second start fails at 600, so its whole schedule is shifted by 600 ms. The stopped start's
// retry at 1000 must not run, or an extra line would appear. The posts are the second start's 10
// plus the first start's one.
TEST_F(TLKAudioGraphStartTest, RetriesOfAnEarlierStartDoNotRunBesideTheCurrentOnes) {
  failStarts(AudioFaultScript::kEveryTime);
  graph->AUGraphStart();  // retry due at 1000
  rt.advance(500);
  graph->AUGraphStop();
  rt.advance(100);
  graph->AUGraphStart();  // retry due at 1600; the one at 1000 belongs to the stopped start
  rt.advance(120'000);
  EXPECT_EQ(retries(), expectedRetries({1600, 3600, 6600, 10600, 15600, 21600, 28600, 36600, 45600}));
  EXPECT_EQ(graph->startCount(), 10);
  EXPECT_EQ(posted.size(), 11u);
}

// The caller's second start at 400 counts as the second failure, so its retry waits 2 s and lands
// at 2400. The retry the first start set for 1000 is dropped. With the script used up, that retry
// succeeds, and no start ever finds the graph already running.
TEST_F(TLKAudioGraphStartTest, AStartByTheCallerReplacesPendingRetries) {
  failStarts(2);
  graph->AUGraphStart();  // fails, retry due at 1000
  rt.advance(400);
  graph->AUGraphStart();  // fails again, retry due at 400 + 2000
  rt.advance(10'000);
  EXPECT_EQ(
      retries(),
      (std::vector<std::pair<int64_t, std::string>>{{2400, "AUGraph: try to restart after 2 seconds"}}));
  EXPECT_TRUE(graph->isAUGraphRunning());
  EXPECT_EQ(log.countStarting(TLKLogLevelWarning, "AUGraph: Cannot start already started AUGraph."), 0u);
}

// Stopping inside the observer of the first failure notification cancels the retry before it is
// due, so nothing more is posted.
TEST_F(TLKAudioGraphStartTest, AnObserverMayStopTheRetriesFromTheNotification) {
  failStarts(AudioFaultScript::kEveryTime);
  notifications.addObserver(kPXDeviceEventInCallNotification, nullptr,
                            [this](const Notification&) { graph->AUGraphStop(); });
  graph->AUGraphStart();
  rt.advance(60'000);
  EXPECT_EQ(posted.size(), 1u);
  EXPECT_TRUE(retries().empty());
  EXPECT_FALSE(graph->startFailed());
}

// Destroying the graph, or dropping the last reference to it, cancels its pending retries. Each
// start still posted its one failure notification.
TEST_F(TLKAudioGraphStartTest, RetriesNeedTheGraphAndItsHandle) {
  failStarts(AudioFaultScript::kEveryTime);
  graph->AUGraphStart();
  graph->AUGraphDestroy();
  rt.advance(5000);
  EXPECT_TRUE(retries().empty());

  graph = makeGraph();
  graph->AUGraphCreate();
  graph->AUGraphStart();
  graph.reset();
  rt.advance(5000);
  EXPECT_TRUE(retries().empty());
  EXPECT_EQ(posted.size(), 2u);
}

// One failing running query is recorded as "AuGraphIsRunning" and the start still succeeds. When
// two queries fail, the start is marked failed and posts even though the device runs. The retry
// then finds the graph running, warns, clears startFailed and posts nothing more.
TEST_F(TLKAudioGraphStartTest, AFailingRunningQueryIsLoggedAndTheStartGoesOn) {
  device->faults().add(AudioOperation::AUGraphIsRunning, -8, 1);
  graph->AUGraphStart();
  EXPECT_EQ(failedSteps(), std::vector<std::string>{"AuGraphIsRunning"});
  EXPECT_TRUE(graph->isAUGraphRunning());

  graph->AUGraphStop();
  log.clear();
  // Both queries fail: the start counts as failed although the device runs, and the retry finds it running.
  device->faults().add(AudioOperation::AUGraphIsRunning, -8, 2);
  graph->AUGraphStart();
  EXPECT_EQ(failedSteps(), (std::vector<std::string>{"AuGraphIsRunning", "AUGraphIsRunning"}));
  EXPECT_TRUE(graph->startFailed());
  EXPECT_EQ(posted.size(), 1u);
  rt.advance(1000);
  EXPECT_EQ(retries(), expectedRetries({1000}));
  EXPECT_TRUE(log.has(TLKLogLevelWarning, "AUGraph: Cannot start already started AUGraph."));
  EXPECT_FALSE(graph->startFailed());
  EXPECT_EQ(posted.size(), 1u);
}

}  // namespace
}  // namespace tlk::test
