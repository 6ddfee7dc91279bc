#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "Runtime/Random.h"
#include "Runtime/Runtime.h"

namespace tlk {

// Runtime on threads and the steady clock. Each serial queue has its own thread. The main queue has
// none until asked: the application drives it (runMainLoop / drainMainQueue) or lets TLKit run it
// on a thread of its own (startMainThread).
class RealRuntime final : public Runtime {
 public:
  RealRuntime();
  ~RealRuntime() override;

  Clock& clock() override { return clock_; }
  Queue& mainQueue() override;
  std::shared_ptr<Queue> makeSerialQueue(const std::string& label) override;
  RandomSource& random() override { return random_; }
  bool isSimulated() const override { return false; }

  // Runs main-queue tasks on the calling thread until stopMainLoop.
  void runMainLoop();
  void stopMainLoop();
  // Runs the main-queue tasks that are due now and returns how many ran.
  size_t drainMainQueue();
  void startMainThread();

 private:
  class SteadyClock final : public Clock {
   public:
    int64_t wallMs() const override;
    double wallSeconds() const override;
    int64_t monotonicUs() const override;
  };
  class TaskQueue;

  SteadyClock clock_;
  SeededRandom random_;
  std::shared_ptr<TaskQueue> main_;
  std::thread mainThread_;
};

}  // namespace tlk
