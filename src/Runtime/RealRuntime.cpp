#include "Runtime/RealRuntime.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <queue>
#include <vector>

namespace tlk {

int64_t RealRuntime::SteadyClock::wallMs() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

double RealRuntime::SteadyClock::wallSeconds() const {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

int64_t RealRuntime::SteadyClock::monotonicUs() const {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// A serial queue whose tasks wait in a time-ordered heap. `work` runs them on whichever thread
// drives the queue: its own worker, or the application's thread for the main queue. What the tasks
// and the worker share lives apart from the queue object, so that a task may drop the last reference
// to its own queue: the worker finishes that task on the shared part and then ends.
class RealRuntime::TaskQueue final : public Queue {
 public:
  TaskQueue(const Clock& clock, std::string label)
      : core_(std::make_shared<Core>(clock)), label_(std::move(label)) {}
  ~TaskQueue() override { stopWorker(); }

  const std::string& label() const override { return label_; }
  bool isCurrent() const override { return core_->runner.load() == std::this_thread::get_id(); }

  void startWorker() {
    worker_ = std::thread([core = core_] { core->work(/*untilStopped=*/true); });
  }

  void stopWorker() {
    shutdown();
    if (!worker_.joinable()) return;
    // The last reference may be dropped by one of the queue's own tasks.
    if (worker_.get_id() == std::this_thread::get_id()) {
      worker_.detach();
    } else {
      worker_.join();
    }
  }

  // Ends the current runMainLoop; a later one may run again.
  void stop() {
    std::lock_guard lock(core_->mutex);
    core_->stopped = true;
    core_->cv.notify_all();
  }

  // Ends every loop for good.
  void shutdown() {
    std::lock_guard lock(core_->mutex);
    core_->shutdown = true;
    core_->cv.notify_all();
  }

  // Runs due tasks; with untilStopped, waits for more until stop(). Returns the number run.
  size_t work(bool untilStopped) { return core_->work(untilStopped); }

 protected:
  int64_t nowUs() const override { return core_->clock.monotonicUs(); }
  void enqueue(int64_t dueUs, Task task, CancelFlag flag) override {
    std::lock_guard lock(core_->mutex);
    core_->tasks.push(Entry{dueUs, core_->nextSeq++, std::move(task), std::move(flag)});
    core_->cv.notify_all();
  }

 private:
  struct Entry {
    int64_t dueUs;
    uint64_t seq;
    Task task;
    CancelFlag flag;
  };
  struct Later {
    bool operator()(const Entry& a, const Entry& b) const {
      return a.dueUs != b.dueUs ? a.dueUs > b.dueUs : a.seq > b.seq;
    }
  };
  struct Core {
    explicit Core(const Clock& c) : clock(c) {}

    size_t work(bool untilStopped) {
      size_t ran = 0;
      std::unique_lock lock(mutex);
      for (;;) {
        if (shutdown) break;
        if (untilStopped && stopped) {
          stopped = false;
          break;
        }
        if (tasks.empty() || tasks.top().dueUs > clock.monotonicUs()) {
          if (!untilStopped) break;
          if (tasks.empty()) {
            cv.wait(lock);
          } else {
            cv.wait_for(lock, std::chrono::microseconds(tasks.top().dueUs - clock.monotonicUs()));
          }
          continue;
        }
        Entry entry = std::move(const_cast<Entry&>(tasks.top()));
        tasks.pop();
        // Run and destroy the task outside the lock: its captures may post to this queue.
        lock.unlock();
        if (!entry.flag || !entry.flag->load()) {
          const auto outer = runner.exchange(std::this_thread::get_id());
          entry.task();
          runner.store(outer);
          ++ran;
        }
        entry.task = nullptr;
        lock.lock();
      }
      return ran;
    }

    const Clock& clock;
    std::mutex mutex;
    std::condition_variable cv;
    std::priority_queue<Entry, std::vector<Entry>, Later> tasks;
    uint64_t nextSeq = 0;
    bool stopped = false;
    bool shutdown = false;
    std::atomic<std::thread::id> runner{};
  };

  const std::shared_ptr<Core> core_;
  std::string label_;
  std::thread worker_;
};

RealRuntime::RealRuntime() : main_(std::make_shared<TaskQueue>(clock_, "main")) {}

RealRuntime::~RealRuntime() {
  main_->shutdown();
  if (mainThread_.joinable()) mainThread_.join();
}

Queue& RealRuntime::mainQueue() {
  return *main_;
}

std::shared_ptr<Queue> RealRuntime::makeSerialQueue(const std::string& label) {
  auto queue = std::make_shared<TaskQueue>(clock_, label);
  queue->startWorker();
  return queue;
}

void RealRuntime::runMainLoop() {
  main_->work(/*untilStopped=*/true);
}
void RealRuntime::stopMainLoop() {
  main_->stop();
}
size_t RealRuntime::drainMainQueue() {
  return main_->work(/*untilStopped=*/false);
}

void RealRuntime::startMainThread() {
  if (mainThread_.joinable()) return;
  mainThread_ = std::thread([this] { runMainLoop(); });
}

}  // namespace tlk
