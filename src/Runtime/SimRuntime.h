#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <queue>
#include <vector>

#include "Runtime/Random.h"
#include "Runtime/Runtime.h"

namespace tlk {

// Discrete-event runtime in virtual time. Single-threaded and deterministic: tasks run in order of
// due time, then of posting, whatever queue they belong to. Time moves only through advance/runUntil.
class SimRuntime final : public Runtime {
 public:
  struct Options {
    uint64_t seed = 1;
    int64_t epochMs = 1767225600000;  // wall time at virtual time 0 (2026-01-01T00:00:00Z)
  };

  SimRuntime();
  explicit SimRuntime(Options options);
  ~SimRuntime() override;

  Clock& clock() override { return clock_; }
  Queue& mainQueue() override;
  std::shared_ptr<Queue> makeSerialQueue(const std::string& label) override;
  RandomSource& random() override { return random_; }
  bool isSimulated() const override { return true; }

  int64_t nowUs() const { return nowUs_; }
  int64_t nowMs() const { return nowUs_ / 1000; }

  // Runs every task due up to now + ms (tasks they post included), then sets the time to that point.
  void advance(int64_t ms);
  void advanceUs(int64_t us);
  void runUntil(int64_t timeMs);
  // Runs tasks, moving time forward to each, until none is left or `maxTasks` have run.
  // Returns true when idle; repeating timers keep a runtime busy forever.
  bool runUntilIdle(uint64_t maxTasks = 10'000'000);
  // Tasks run so far (scheduler throughput figure for benchmarks).
  uint64_t tasksRun() const { return tasksRun_; }
  size_t pendingTasks() const;

 private:
  class SimQueue;
  class SimClock final : public Clock {
   public:
    explicit SimClock(const SimRuntime& rt) : rt_(rt) {}
    int64_t wallMs() const override;
    double wallSeconds() const override;
    int64_t monotonicUs() const override { return rt_.nowUs_; }

   private:
    const SimRuntime& rt_;
  };
  struct Event {
    int64_t dueUs;
    uint64_t seq;
    const SimQueue* queue;
    std::weak_ptr<void> queueAlive;
    Task task;
    CancelFlag flag;
  };
  struct Later {
    bool operator()(const Event& a, const Event& b) const {
      return a.dueUs != b.dueUs ? a.dueUs > b.dueUs : a.seq > b.seq;
    }
  };

  void post(int64_t dueUs, const SimQueue* queue, std::weak_ptr<void> alive, Task task, CancelFlag flag);
  bool runNext(int64_t limitUs);

  Options options_;
  SimClock clock_;
  SeededRandom random_;
  int64_t nowUs_ = 0;
  uint64_t nextSeq_ = 0;
  uint64_t tasksRun_ = 0;
  const SimQueue* current_ = nullptr;
  mutable std::mutex mutex_;  // guards events_ so other threads may post
  std::priority_queue<Event, std::vector<Event>, Later> events_;
  std::shared_ptr<SimQueue> mainQueue_;
};

}  // namespace tlk
