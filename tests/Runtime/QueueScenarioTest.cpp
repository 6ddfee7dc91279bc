#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "Runtime/RealRuntime.h"
#include "Runtime/SimRuntime.h"

namespace tlk {
namespace {

// Runs a runtime until the scenario reports completion.
struct SimDriver {
  SimRuntime rt;
  void run(std::future<void>& done) {
    rt.runUntilIdle();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  }
};

struct RealDriver {
  RealRuntime rt;
  void run(std::future<void>& done) {
    rt.startMainThread();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  }
};

template <typename Driver>
class QueueScenario : public ::testing::Test {
 protected:
  Driver driver;
};

using Drivers = ::testing::Types<SimDriver, RealDriver>;
TYPED_TEST_SUITE(QueueScenario, Drivers);

// Work hops between a serial queue and the main queue, with a one-shot timer, a cancelled timer and
// a repeating timer; the observable order must not depend on the runtime.
TYPED_TEST(QueueScenario, SameOrderOnBothRuntimes) {
  Runtime& rt = this->driver.rt;
  auto work = rt.makeSerialQueue("com.tlkit.test.work");
  std::mutex mutex;
  std::vector<std::string> log;
  auto note = [&](std::string s) {
    std::lock_guard lock(mutex);
    log.push_back(std::move(s));
  };
  std::promise<void> done;
  auto finished = done.get_future();

  int counter = 0;  // touched only on `work`
  bool serialOk = true;
  for (int i = 0; i < 100; ++i) {
    work->async([&, i] {
      serialOk = serialOk && work->isCurrent() && counter == i;
      ++counter;
    });
  }
  work->async([&] {
    note("work-done");
    rt.mainQueue().async([&] {
      note(rt.mainQueue().isCurrent() ? "main-after-work" : "main-not-current");
      auto never = rt.mainQueue().after(0.05, [&] { note("cancelled-timer-ran"); });
      rt.mainQueue().after(0.02, [&, never] {
        never.cancel();
        note("one-shot");
      });
      auto ticks = std::make_shared<int>(0);
      auto repeating = std::make_shared<TimerHandle>();
      *repeating = rt.mainQueue().every(0.03, [&, ticks, repeating] {
        note("tick" + std::to_string(++*ticks));
        if (*ticks == 3) {
          repeating->cancel();
          rt.mainQueue().after(0.1, [&] {
            note("end");
            done.set_value();
          });
        }
      });
    });
  });

  this->driver.run(finished);
  EXPECT_TRUE(serialOk);
  EXPECT_EQ(counter, 100);
  std::lock_guard lock(mutex);
  EXPECT_EQ(log, (std::vector<std::string>{"work-done", "main-after-work", "one-shot", "tick1", "tick2",
                                           "tick3", "end"}));
}

// The main queue is current only while a loop that drives it runs a task on the calling thread.
TEST(RealRuntimeMainQueue, IsCurrentOnlyWhileItsLoopRuns) {
  RealRuntime rt;
  Queue& main = rt.mainQueue();
  std::vector<bool> seen;
  main.async([&] { seen.push_back(main.isCurrent()); });
  EXPECT_EQ(rt.drainMainQueue(), 1u);
  EXPECT_FALSE(main.isCurrent());
  main.async([&] {
    seen.push_back(main.isCurrent());
    rt.stopMainLoop();
  });
  rt.runMainLoop();
  EXPECT_FALSE(main.isCurrent());
  EXPECT_EQ(seen, (std::vector<bool>{true, true}));
}

// An object that owns its queue may go with the last task that held it: the queue goes with it while
// that task still runs on the queue's worker (under AddressSanitizer a use after free otherwise).
TEST(RealRuntimeSerialQueue, ATaskMayDropTheLastReferenceToItsOwnQueue) {
  RealRuntime rt;
  std::promise<void> ran;
  {
    auto queue = rt.makeSerialQueue("owned");
    Queue* raw = queue.get();
    raw->async([queue = std::move(queue), &ran]() mutable {
      queue.reset();  // the object owning the queue is gone
      ran.set_value();
    });
  }
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The worker ends by itself; a new queue still works.
  std::promise<void> again;
  auto other = rt.makeSerialQueue("other");
  other->async([&] { again.set_value(); });
  EXPECT_EQ(again.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace tlk
