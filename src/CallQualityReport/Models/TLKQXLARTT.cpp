/*
 * Keeps one round-trip model per member uid. A model is created on a member's first media start or
 * timer start; round trips, leaves and joins only reach members already known. startTimerFirst
 * starts a member's minute timer, and stop closes every member's current minute at once.
 */
#include "CallQualityReport/Models/TLKQXLARTT.h"

#include "Runtime/Runtime.h"

namespace tlk {

TLKQXLARTT::TLKQXLARTT(Runtime& runtime, std::shared_ptr<Queue> qualityQueue)
    : runtime_(runtime), qualityQueue_(std::move(qualityQueue)) {}

TLKQXLARTTModel* TLKQXLARTT::modelFor(int64_t uid) {
  if (uid == 0) return nullptr;
  // operator[] inserts on first use. The model is held by a shared_ptr so its minute timer can
  // keep a weak reference to it.
  auto& model = dic_[uid];
  if (!model) model = std::make_shared<TLKQXLARTTModel>();
  return model.get();
}

TLKQXLARTTModel* TLKQXLARTT::existingModel(int64_t uid) {
  auto it = dic_.find(uid);
  return it == dic_.end() ? nullptr : it->second.get();
}

void TLKQXLARTT::startAudio(bool start, int64_t timeMs, int64_t uid) {
  if (auto* model = modelFor(uid)) model->startMedia(start, timeMs);
}

void TLKQXLARTT::startVideo(bool start, int64_t timeMs, int64_t uid) {
  if (auto* model = modelFor(uid)) model->startMedia(start, timeMs);
}

void TLKQXLARTT::saveRTT(int32_t rttMs, int64_t uid) {
  // Samples for a member with no model are dropped.
  if (auto* model = existingModel(uid)) model->saveRTT(rttMs);
}

void TLKQXLARTT::startTimerFirst(int32_t firstDelaySeconds, int64_t uid) {
  if (!modelFor(uid)) return;
  startXLAMinuteTimer(runtime_, qualityQueue_, dic_[uid], firstDelaySeconds);
}

void TLKQXLARTT::leavedTime(int64_t timeMs, int64_t uid) {
  auto* model = existingModel(uid);
  if (!model) return;
  // The open media span is closed at the leave time before the member is marked as left.
  startAudio(false, timeMs, uid);
  startVideo(false, timeMs, uid);
  model->setLeaved(true);
}

void TLKQXLARTT::joinUid(int64_t uid) {
  if (auto* model = existingModel(uid)) model->setLeaved(false);
}

void TLKQXLARTT::stop() {
  const int64_t nowMs = runtime_.clock().wallMs();
  for (const auto& [uid, model] : dic_) {
    // Stopping first makes each timer end at its next tick. calculateWithTime then appends a last,
    // possibly partial-minute result.
    model->setStop(true);
    model->calculateWithTime(nowMs);
  }
}

void TLKQXLARTT::lastLowRTTRate(const std::function<void(int64_t uid, float rate)>& block) const {
  for (const auto& [uid, model] : dic_) block(uid, model->lastResult());
}

}  // namespace tlk
