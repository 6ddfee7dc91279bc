#pragma once

#include <memory>

#include "Runtime/Runtime.h"

namespace tlk {

// The transport service's queues: one serial queue runs all call control; the main queue runs
// timers, notifications and views.
class TLKDispatch {
 public:
  explicit TLKDispatch(Runtime& runtime);

  void runOnSerialQueue(Task task) { serial_->async(std::move(task)); }
  void runAsyncOnMainQueue(Task task) { runtime_.mainQueue().async(std::move(task)); }
  TimerHandle runOnMainQueue(Task task, double afterSeconds) {
    return runtime_.mainQueue().after(afterSeconds, std::move(task));
  }
  // Waits until the tasks already on the serial queue have run, so their owner can go. Returns at
  // once on a simulated runtime (nothing runs until the simulation turns) or from the queue itself.
  void waitForSerialQueue();
  // The serial queue itself, for delayed work.
  Queue& sharedQueue() { return *serial_; }
  Queue& mainQueue() { return runtime_.mainQueue(); }

 private:
  Runtime& runtime_;
  std::shared_ptr<Queue> serial_;
};

}  // namespace tlk
