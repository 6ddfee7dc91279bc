/*
 * Drives a member's minute timer as a chain of main-queue delays. Each tick reads the clock,
 * queues calculateWithTime on the quality queue and schedules the next tick 60 s later.
 */
#include "CallQualityReport/Models/TLKXLAModel.h"

#include "Runtime/Runtime.h"

namespace tlk {

namespace {

constexpr int32_t kMinuteSeconds = 60;

void scheduleMinuteTick(Runtime& runtime, std::weak_ptr<Queue> qualityQueue,
                        std::weak_ptr<TLKXLAModel> weakModel, int32_t delaySeconds) {
  // runtime is captured by reference and must outlive the chain. The time is read at the tick, so
  // a busy quality queue does not shift the minute boundary.
  runtime.mainQueue().after(delaySeconds, [&runtime, qualityQueue, weakModel] {
    const int64_t nowMs = runtime.clock().wallMs();
    auto model = weakModel.lock();
    auto queue = qualityQueue.lock();
    // The chain ends when the model or the queue is gone, or when the model is stopped.
    if (!model || !queue || model->stop()) return;
    queue->async([weakModel, nowMs] {
      if (auto m = weakModel.lock()) m->calculateWithTime(nowMs);
    });
    // Only the first delay differs; every later tick comes 60 s after the previous one.
    model->setXLATimeinterval(kMinuteSeconds);
    scheduleMinuteTick(runtime, qualityQueue, weakModel, model->XLATimeinterval());
  });
}

}  // namespace

void startXLAMinuteTimer(Runtime& runtime, std::weak_ptr<Queue> qualityQueue,
                         std::shared_ptr<TLKXLAModel> model, int32_t firstDelaySeconds) {
  model->setXLATimeinterval(firstDelaySeconds);
  scheduleMinuteTick(runtime, std::move(qualityQueue), model, model->XLATimeinterval());
}

}  // namespace tlk
