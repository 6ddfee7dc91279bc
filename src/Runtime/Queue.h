#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tlk {

using Task = std::function<void()>;

// Shared between a scheduled task and the handle given to its owner; a set flag makes the
// scheduler skip the task (and stops a repeating timer).
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// Handle to a delayed or repeating task. Copies refer to the same task; dropping a handle does not
// cancel it. An empty handle is valid and cancels nothing.
class TimerHandle {
 public:
  TimerHandle() = default;
  explicit TimerHandle(CancelFlag flag) : flag_(std::move(flag)) {}

  void cancel() const {
    if (flag_) flag_->store(true);
  }
  bool isCancelled() const { return !flag_ || flag_->load(); }
  bool isValid() const { return flag_ != nullptr; }

 private:
  CancelFlag flag_;
};

// A serial queue: tasks run one at a time, in the order of their due time, and in posting order for
// equal due times. Both runtimes implement `enqueue` and `nowUs`; the rest is shared.
class Queue {
 public:
  virtual ~Queue() = default;

  virtual const std::string& label() const = 0;
  // True while the calling code runs as a task of this queue.
  virtual bool isCurrent() const = 0;

  void async(Task task);
  TimerHandle after(double seconds, Task task);
  // Repeats every `seconds` from now until cancelled; due times do not drift with task latency.
  TimerHandle every(double seconds, Task task);

 protected:
  // Monotonic time of the owning runtime, microseconds.
  virtual int64_t nowUs() const = 0;
  virtual void enqueue(int64_t dueUs, Task task, CancelFlag flag) = 0;

 private:
  void scheduleRepeating(int64_t dueUs, int64_t periodUs, std::shared_ptr<Task> task, CancelFlag flag);
};

}  // namespace tlk
