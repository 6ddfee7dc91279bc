/*
 * Tests SimRuntime's virtual-time scheduler: task order across serial queues, the limits of
 * advance and runUntil, cancellation, repeating timers, queue identity, the fate of a destroyed
 * queue's tasks, the clocks and reproducibility from the seed. Delays passed to after and every
 * are in seconds, while nowMs, advance and runUntil count milliseconds; the expected values rely
 * on that conversion, e.g. after(2.0) runs at nowMs 2000.
 */
#include "Runtime/SimRuntime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tlk {
namespace {

TEST(SimRuntime, EqualDueTimesRunInPostingOrderAcrossQueues) {
  SimRuntime rt;
  auto a = rt.makeSerialQueue("a");
  auto b = rt.makeSerialQueue("b");
  std::vector<std::string> order;
  a->after(1.0, [&] { order.push_back("a1"); });
  b->after(1.0, [&] { order.push_back("b1"); });
  rt.mainQueue().after(0.5, [&] { order.push_back("main0.5"); });
  a->after(1.0, [&] { order.push_back("a2"); });
  // async tasks are due at the current time, so b0 runs first. The task it posts to a is also due
  // at time 0 and still runs before main0.5. The three tasks due at 1 s then run in posting order
  // whatever their queue: a1, b1, a2.
  b->async([&] {
    order.push_back("b0");
    a->async([&] { order.push_back("a0-posted-by-b"); });
  });
  rt.advance(1000);
  EXPECT_EQ(order, (std::vector<std::string>{"b0", "a0-posted-by-b", "main0.5", "a1", "b1", "a2"}));
  // advance moves the clock all the way to its target even after the last task has run.
  EXPECT_EQ(rt.nowMs(), 1000);
}

TEST(SimRuntime, AdvanceRunsTasksDueExactlyAtTheTargetAndNothingLater) {
  SimRuntime rt;
  std::vector<int64_t> ranAt;
  rt.mainQueue().after(2.0, [&] { ranAt.push_back(rt.nowMs()); });
  // 2.001 s is 2001 ms, one millisecond past the 2000 ms target, so only the first timer runs by
  // then.
  rt.mainQueue().after(2.001, [&] { ranAt.push_back(rt.nowMs()); });
  rt.advance(1999);
  EXPECT_TRUE(ranAt.empty());
  rt.advance(1);
  EXPECT_EQ(ranAt, std::vector<int64_t>{2000});
  // runUntil takes an absolute time, unlike advance: from 2000 it ends at 5000, not 7000.
  rt.runUntil(5000);
  EXPECT_EQ(ranAt, (std::vector<int64_t>{2000, 2001}));
  EXPECT_EQ(rt.nowMs(), 5000);
}

TEST(SimRuntime, CancelledTimersNeverRun) {
  SimRuntime rt;
  int fired = 0;
  auto handle = rt.mainQueue().after(3.0, [&] { ++fired; });
  // The cancelling task fires at 1 s, two seconds before the timer it cancels is due.
  rt.mainQueue().after(1.0, [&] { handle.cancel(); });
  rt.advance(10'000);
  EXPECT_EQ(fired, 0);
  EXPECT_TRUE(handle.isCancelled());
  // With only a cancelled timer left, runUntilIdle reports that the runtime went idle.
  EXPECT_TRUE(rt.runUntilIdle());
}

TEST(SimRuntime, RepeatingTimerKeepsItsPeriodAndStopsWhenCancelledFromItsOwnTask) {
  SimRuntime rt;
  std::vector<int64_t> ticks;
  // Declared before the call so the timer's own task can capture it by reference and cancel
  // itself.
  TimerHandle timer;
  timer = rt.mainQueue().every(1.0, [&] {
    ticks.push_back(rt.nowMs());
    if (ticks.size() == 3) timer.cancel();
  });
  rt.advance(60'000);
  EXPECT_EQ(ticks, (std::vector<int64_t>{1000, 2000, 3000}));
  // No pending tasks shows that cancelling from inside the task left no next occurrence queued.
  EXPECT_EQ(rt.pendingTasks(), 0u);
}

TEST(SimRuntime, IsCurrentTellsWhichQueueRuns) {
  SimRuntime rt;
  auto q = rt.makeSerialQueue("q");
  bool onQ = false, mainWhileQ = true, onMain = false;
  q->async([&] {
    onQ = q->isCurrent();
    mainWhileQ = rt.mainQueue().isCurrent();
    rt.mainQueue().async([&] { onMain = rt.mainQueue().isCurrent() && !q->isCurrent(); });
  });
  // Outside any task, no queue counts as current.
  EXPECT_FALSE(q->isCurrent());
  rt.runUntilIdle();
  EXPECT_TRUE(onQ);
  EXPECT_FALSE(mainWhileQ);
  EXPECT_TRUE(onMain);
}

TEST(SimRuntime, TasksOfADestroyedQueueAreDropped) {
  SimRuntime rt;
  int ran = 0;
  {
    auto q = rt.makeSerialQueue("short-lived");
    q->after(1.0, [&] { ++ran; });
  }
  // q's scope has ended, so its timer due at 1000 ms must not run even though the clock passes it.
  rt.advance(2000);
  EXPECT_EQ(ran, 0);
}

TEST(SimRuntime, ClocksFollowVirtualTime) {
  // epochMs shifts only the wall clock; the monotonic clock still starts at 0.
  SimRuntime rt(SimRuntime::Options{.seed = 7, .epochMs = 1'000'000});
  rt.advance(1500);
  EXPECT_EQ(rt.clock().wallMs(), 1'001'500);
  EXPECT_DOUBLE_EQ(rt.clock().wallSeconds(), 1001.5);
  EXPECT_EQ(rt.clock().monotonicMs(), 1500);
}

TEST(SimRuntime, RunUntilIdleGivesUpOnEndlessWork) {
  SimRuntime rt;
  auto timer = rt.mainQueue().every(0.01, [] {});
  // A 10 ms repeating timer always leaves work behind, so runUntilIdle with a limit of 1000 gives
  // up and returns false.
  EXPECT_FALSE(rt.runUntilIdle(1000));
  timer.cancel();
  EXPECT_TRUE(rt.runUntilIdle());
}

// Same seed, same run: a chain of timers with random delays lands on the same times.
TEST(SimRuntime, SameSeedGivesTheSameRun) {
  auto trace = [](uint64_t seed) {
    SimRuntime rt(SimRuntime::Options{.seed = seed});
    std::vector<int64_t> times;
    // Each step re-posts itself with a delay in [0, 1) s drawn from the runtime's own generator,
    // so the times depend only on the seed. The chain stops after 50 entries.
    std::function<void()> step = [&] {
      // Microseconds are recorded so that random delays below a millisecond still show up in the
      // trace.
      times.push_back(rt.nowUs());
      if (times.size() < 50) rt.mainQueue().after(rt.random().uniform(), step);
    };
    rt.mainQueue().async(step);
    rt.runUntilIdle();
    return times;
  };
  EXPECT_EQ(trace(42), trace(42));
  EXPECT_NE(trace(42), trace(43));
}

}  // namespace
}  // namespace tlk
