/*
 * Runs every queue's tasks from one priority queue of events, ordered by due time and then by
 * posting sequence, on whichever thread calls advanceUs or runUntilIdle. Each event holds its
 * queue weakly, so tasks of a destroyed queue are popped and skipped, and current_ names the
 * running queue for isCurrent.
 */
#include "Runtime/SimRuntime.h"

#include <limits>

namespace tlk {

class SimRuntime::SimQueue final : public Queue, public std::enable_shared_from_this<SimQueue> {
 public:
  SimQueue(SimRuntime& rt, std::string label) : rt_(rt), label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  bool isCurrent() const override { return rt_.current_ == this; }

 protected:
  int64_t nowUs() const override { return rt_.nowUs_; }
  void enqueue(int64_t dueUs, Task task, CancelFlag flag) override {
    rt_.post(dueUs, this, weak_from_this(), std::move(task), std::move(flag));
  }

 private:
  SimRuntime& rt_;
  std::string label_;
};

int64_t SimRuntime::SimClock::wallMs() const {
  return rt_.options_.epochMs + rt_.nowUs_ / 1000;
}
double SimRuntime::SimClock::wallSeconds() const {
  return static_cast<double>(rt_.options_.epochMs) / 1000.0 + static_cast<double>(rt_.nowUs_) / 1e6;
}

SimRuntime::SimRuntime() : SimRuntime(Options{}) {}

SimRuntime::SimRuntime(Options options)
    : options_(options),
      clock_(*this),
      random_(options.seed),
      mainQueue_(std::make_shared<SimQueue>(*this, "main")) {}

SimRuntime::~SimRuntime() = default;

Queue& SimRuntime::mainQueue() {
  return *mainQueue_;
}

std::shared_ptr<Queue> SimRuntime::makeSerialQueue(const std::string& label) {
  return std::make_shared<SimQueue>(*this, label);
}

void SimRuntime::post(int64_t dueUs, const SimQueue* queue, std::weak_ptr<void> alive, Task task,
                      CancelFlag flag) {
  std::lock_guard lock(mutex_);
  // A due time in the past is clamped to now, and the sequence number keeps equal due times in
  // posting order.
  events_.push(
      Event{std::max(dueUs, nowUs_), nextSeq_++, queue, std::move(alive), std::move(task), std::move(flag)});
}

size_t SimRuntime::pendingTasks() const {
  std::lock_guard lock(mutex_);
  return events_.size();
}

bool SimRuntime::runNext(int64_t limitUs) {
  Event ev;
  {
    std::lock_guard lock(mutex_);
    if (events_.empty() || events_.top().dueUs > limitUs) return false;
    // top() is const, so the event is moved out through a cast just before pop discards the slot.
    ev = std::move(const_cast<Event&>(events_.top()));
    events_.pop();
  }
  nowUs_ = std::max(nowUs_, ev.dueUs);
  auto alive = ev.queueAlive.lock();
  if (!alive || (ev.flag && ev.flag->load())) return true;  // queue gone or task cancelled
  // Restoring the outer queue keeps isCurrent right when a task advances the runtime itself.
  const SimQueue* outer = current_;
  current_ = ev.queue;
  ++tasksRun_;
  ev.task();
  current_ = outer;
  return true;
}

void SimRuntime::advanceUs(int64_t us) {
  // Negative steps count as zero. Example: now 5000 µs, advance(3) gives target 8000; tasks due up
  // to 8000 run, then time lands on 8000.
  const int64_t target = nowUs_ + std::max<int64_t>(0, us);
  while (runNext(target)) {
  }
  nowUs_ = std::max(nowUs_, target);
}

void SimRuntime::advance(int64_t ms) {
  advanceUs(ms * 1000);
}

void SimRuntime::runUntil(int64_t timeMs) {
  advanceUs(timeMs * 1000 - nowUs_);
}

bool SimRuntime::runUntilIdle(uint64_t maxTasks) {
  for (uint64_t i = 0; i < maxTasks; ++i) {
    if (!runNext(std::numeric_limits<int64_t>::max())) return true;
  }
  // Reached after maxTasks runs; true only if the last of them emptied the queue.
  return pendingTasks() == 0;
}

}  // namespace tlk
