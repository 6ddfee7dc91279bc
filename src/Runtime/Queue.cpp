/*
 * Builds one-shot and repeating timers on top of each runtime's enqueue and nowUs. after and every
 * attach a cancel flag that the runtime checks before running a task. every re-enqueues itself
 * after each run.
 */
#include "Runtime/Queue.h"

#include <algorithm>
#include <cmath>

namespace tlk {

namespace {
int64_t secondsToUs(double seconds) {
  // Negative, zero and NaN delays become due at once; delays are capped at 1e9 seconds, which
  // keeps the microsecond count within int64_t.
  if (!(seconds > 0)) return 0;  // also catches NaN
  return static_cast<int64_t>(std::llround(std::min(seconds, 1e9) * 1e6));
}
}  // namespace

void Queue::async(Task task) {
  enqueue(nowUs(), std::move(task), nullptr);
}

TimerHandle Queue::after(double seconds, Task task) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  enqueue(nowUs() + secondsToUs(seconds), std::move(task), flag);
  return TimerHandle(flag);
}

TimerHandle Queue::every(double seconds, Task task) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  // A zero period would spin forever; one microsecond is the finest step either runtime has.
  const int64_t periodUs = std::max<int64_t>(1, secondsToUs(seconds));
  scheduleRepeating(nowUs() + periodUs, periodUs, std::make_shared<Task>(std::move(task)), flag);
  return TimerHandle(flag);
}

void Queue::scheduleRepeating(int64_t dueUs, int64_t periodUs, std::shared_ptr<Task> task, CancelFlag flag) {
  enqueue(
      dueUs,
      [this, dueUs, periodUs, task, flag] {
        (*task)();
        // The next due time is the previous due time plus the period, not now plus the period, so
        // a late run does not shift later ones. A task that cancels its own flag is not scheduled
        // again.
        if (!flag->load()) scheduleRepeating(dueUs + periodUs, periodUs, task, flag);
      },
      flag);
}

}  // namespace tlk
