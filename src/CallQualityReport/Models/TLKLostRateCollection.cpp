/*
 * Routes each member's play, stall, enable and leave events to a per-uid
 * TLKLostRateCollectionModel kept in a uid-ordered map, then reads the models back for the report.
 * Event methods go through modelFor, so the first event for a uid creates its model. leavedTime
 * and joinUid use existingModel, so they only touch members already seen. Ending a span or
 * disabling closes an open stall first, so the stall is counted inside the span it belongs to. The
 * read-out methods walk the map in ascending uid order and pass each model's figures to a callback
 * or return pointers into the models.
 */
#include "CallQualityReport/Models/TLKLostRateCollection.h"

#include <numeric>

namespace tlk {

// The config is kept by value and passed to every model call. The quality queue is stored as a
// weak_ptr, so the collection does not keep the queue alive.
TLKLostRateCollection::TLKLostRateCollection(TLKLostRateCollectionConfig config, Runtime& runtime,
                                             std::shared_ptr<Queue> qualityQueue)
    : config_(config), runtime_(runtime), qualityQueue_(std::move(qualityQueue)) {}

TLKLostRateCollectionModel* TLKLostRateCollection::modelFor(int64_t uid) {
  // No model is made for uid 0, and every caller drops the event when it gets null.
  if (uid == 0) return nullptr;
  // operator[] inserts an empty shared_ptr for a new uid, which is filled on the next line, so
  // later calls find the same model.
  auto& model = models_[uid];
  if (!model) model = std::make_shared<TLKLostRateCollectionModel>();
  return model.get();
}

TLKLostRateCollectionModel* TLKLostRateCollection::existingModel(int64_t uid) {
  // This lookup never inserts, for events that only make sense for a member already recorded.
  auto it = models_.find(uid);
  return it == models_.end() ? nullptr : it->second.get();
}

void TLKLostRateCollection::start(int64_t uid, int64_t timeMs) {
  if (auto* model = modelFor(uid)) model->startWithTime(timeMs);
}

void TLKLostRateCollection::end(int64_t uid, int64_t timeMs) {
  if (auto* model = modelFor(uid)) {
    // The stall must be closed before the span: endWithTime clears endLostMS_ and beginTimeMS_,
    // and endFreezeWithTime needs both to measure the interval before the stall.
    model->endFreezeWithTime(timeMs, config_);
    model->endWithTime(timeMs);
  }
}

void TLKLostRateCollection::startFreeze(int64_t uid, int64_t timeMs) {
  if (auto* model = modelFor(uid)) model->startFreezeWithTime(timeMs, config_);
}

void TLKLostRateCollection::endFreeze(int64_t uid, int64_t timeMs) {
  if (auto* model = modelFor(uid)) model->endFreezeWithTime(timeMs, config_);
}

void TLKLostRateCollection::setEnable(bool enable, int64_t uid, int64_t timeMs) {
  auto* model = modelFor(uid);
  if (!model) return;
  // Disabling closes an open stall first, for the same reason as in end; enabling leaves the stall
  // state alone.
  if (!enable) model->endFreezeWithTime(timeMs, config_);
  model->enable(enable, timeMs);
}

void TLKLostRateCollection::enableAll(bool enable, int64_t timeMs) {
  // uids in the map are never 0, so setEnable finds each existing model and inserts nothing while
  // the loop runs.
  for (const auto& [uid, model] : models_) setEnable(enable, uid, timeMs);
}

void TLKLostRateCollection::endAllWithTime(int64_t timeMs) {
  for (const auto& [uid, model] : models_) end(uid, timeMs);
}

void TLKLostRateCollection::startTimerFirst(int32_t firstDelaySeconds, int64_t uid) {
  if (!modelFor(uid)) return;
  // modelFor has made sure the model exists; models_[uid] then yields the owning shared_ptr rather
  // than the raw pointer.
  startXLAMinuteTimer(runtime_, qualityQueue_, models_[uid], firstDelaySeconds);
}

void TLKLostRateCollection::leavedTime(int64_t timeMs, int64_t uid) {
  auto* model = existingModel(uid);
  // A leave for an unknown uid is ignored. Otherwise the stall and span close as in end, and the
  // leaved flag makes the model's later minute results -2.
  if (!model) return;
  model->endFreezeWithTime(timeMs, config_);
  model->endWithTime(timeMs);
  model->setLeaved(true);
}

void TLKLostRateCollection::joinUid(int64_t uid) {
  // Rejoining only clears the flag; the next start opens a new span.
  if (auto* model = existingModel(uid)) model->setLeaved(false);
}

void TLKLostRateCollection::stop() {
  // With the stop flag set, calculateWithTime drops a last part-minute that has under 15001 ms of
  // playing time.
  for (const auto& [uid, model] : models_) model->setStop(true);
}

void TLKLostRateCollection::totalRate(const std::function<void(int64_t uid, double rate)>& block) const {
  for (const auto& [uid, model] : models_) {
    // Members with no closed playing time are skipped, which avoids a division by zero. Example:
    // stalls of 300 and 700 ms over 50000 ms of playing give 100 × 1000 / 50000 = 2.0.
    if (model->totalMixTime() <= 0) continue;
    const auto& lost = model->lostList();
    // The int64_t{0} start value keeps the sum in 64 bits.
    const int64_t lostMs = std::accumulate(lost.begin(), lost.end(), int64_t{0});
    block(uid, 100.0 * static_cast<double>(lostMs) / static_cast<double>(model->totalMixTime()));
  }
}

std::map<int64_t, const TLKQualityData*> TLKLostRateCollection::duration() const {
  std::map<int64_t, const TLKQualityData*> out;
  // The pointers point into the models and stay valid only while the models stay in models_.
  for (const auto& [uid, model] : models_) out[uid] = &model->duration();
  return out;
}

std::map<int64_t, const TLKQualityData*> TLKLostRateCollection::interval() const {
  std::map<int64_t, const TLKQualityData*> out;
  for (const auto& [uid, model] : models_) out[uid] = &model->interval();
  return out;
}

void TLKLostRateCollection::XLA_result(
    const std::function<void(int64_t uid, const std::vector<TLKXLAResult>&)>& block) const {
  for (const auto& [uid, model] : models_) block(uid, model->array());
}

void TLKLostRateCollection::intervals(
    const std::function<void(int64_t uid, const std::vector<int64_t>&)>& block) const {
  for (const auto& [uid, model] : models_) block(uid, model->intervals());
}

void TLKLostRateCollection::durations(
    const std::function<void(int64_t uid, const std::vector<int64_t>&)>& block) const {
  for (const auto& [uid, model] : models_) block(uid, model->durations());
}

void TLKLostRateCollection::XLALastLostRate(const std::function<void(int64_t uid, float rate)>& block) const {
  for (const auto& [uid, model] : models_) block(uid, model->lastResult());
}

}  // namespace tlk
