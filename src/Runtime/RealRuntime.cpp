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
// drives the queue: its own worker, or the application's thread for the main queue.
class RealRuntime::TaskQueue final : public Queue {
 public:
  TaskQueue(const Clock& clock, std::string label) : clock_(clock), label_(std::move(label)) {}
  ~TaskQueue() override { stopWorker(); }

  const std::string& label() const override { return label_; }
  bool isCurrent() const override { return runner_.load() == std::this_thread::get_id(); }

  void startWorker() {
    worker_ = std::thread([this] { work(/*untilStopped=*/true); });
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
    std::lock_guard lock(mutex_);
    stopped_ = true;
    cv_.notify_all();
  }

  // Ends every loop for good.
  void shutdown() {
    std::lock_guard lock(mutex_);
    shutdown_ = true;
    cv_.notify_all();
  }

  // Runs due tasks; with untilStopped, waits for more until stop(). Returns the number run.
  size_t work(bool untilStopped) {
    size_t ran = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      if (shutdown_) break;
      if (untilStopped && stopped_) {
        stopped_ = false;
        break;
      }
      if (tasks_.empty() || tasks_.top().dueUs > clock_.monotonicUs()) {
        if (!untilStopped) break;
        if (tasks_.empty()) {
          cv_.wait(lock);
        } else {
          cv_.wait_for(lock, std::chrono::microseconds(tasks_.top().dueUs - clock_.monotonicUs()));
        }
        continue;
      }
      Entry entry = std::move(const_cast<Entry&>(tasks_.top()));
      tasks_.pop();
      // Run and destroy the task outside the lock: its captures may post to this queue.
      lock.unlock();
      if (!entry.flag || !entry.flag->load()) {
        const auto outer = runner_.exchange(std::this_thread::get_id());
        entry.task();
        runner_.store(outer);
        ++ran;
      }
      entry.task = nullptr;
      lock.lock();
    }
    return ran;
  }

 protected:
  int64_t nowUs() const override { return clock_.monotonicUs(); }
  void enqueue(int64_t dueUs, Task task, CancelFlag flag) override {
    std::lock_guard lock(mutex_);
    tasks_.push(Entry{dueUs, nextSeq_++, std::move(task), std::move(flag)});
    cv_.notify_all();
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

  const Clock& clock_;
  std::string label_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::priority_queue<Entry, std::vector<Entry>, Later> tasks_;
  uint64_t nextSeq_ = 0;
  bool stopped_ = false;
  bool shutdown_ = false;
  std::atomic<std::thread::id> runner_{};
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
