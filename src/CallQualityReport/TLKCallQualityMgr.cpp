/*
 * Runs the quality manager's work on its serial queue: the constructor builds the shared State and
 * reloads cached finished reports, and every public call posts a task through onQueue that touches
 * State only on that queue. Start-of-call snapshots and finished reports wait in two UploadLists
 * that upload() sends with at most one request each in flight, and uploaded() drops what the
 * server accepted and rewrites or removes the cache file for finished reports. Frame data goes
 * separately: frameDataStep rechecks every 2 s until the newest frame data has no outstanding
 * logs, then uploadFrameData sends the complete ones and puts them back at the front if the server
 * refuses. Server answers come back through weak pointers to State and are reposted to the queue,
 * so they are dropped once the state or queue is gone.
 */
#include "CallQualityReport/TLKCallQualityMgr.h"

#include <algorithm>

#include "CallQualityReport/Models/TLKQRealTimeReport.h"
#include "CallQualityReport/TLKCallQualityDefine.h"
#include "Runtime/Dict.h"
#include "Transport/TLKSdwan.h"

namespace tlk {

namespace {

// The service is captured by reference and the queue weakly; the factory is only called from
// createNewData's task on that queue, so lock() yields a live queue there. The real-time report is
// handed the new full report through setReport.
TLKCallQualityDataFactory defaultCallQualityData(TLKSdwan& service, std::weak_ptr<Queue> qualityQueue) {
  return [&service, qualityQueue] {
    auto queue = qualityQueue.lock();  // alive: the factory runs on it
    auto report = TLKCallQualityReport::make(service, queue);
    auto realTime = TLKQRealTimeReport::make(service, queue);
    realTime->setReport(report);
    return TLKCallQualityData{std::move(report), std::move(realTime)};
  };
}

}  // namespace

TLKCallQualityMgr::TLKCallQualityMgr(TLKSdwan& service, TLKCallQualityDataFactory makeData,
                                     std::optional<std::filesystem::path> documentsDirectory)
    : cache_(std::move(documentsDirectory)),
      queue_(service.runtime().makeSerialQueue(TLKCallQualityQueueLabel)),
      state_(std::make_shared<State>()) {
  // The cache is copied into State so queued tasks can store or remove the file without touching
  // the manager.
  state_->service = &service;
  state_->queue = queue_;
  state_->cache = cache_;
  // An empty factory selects the default one that builds the full report and its real-time report.
  state_->makeData = makeData ? std::move(makeData) : defaultCallQualityData(service, queue_);
  // Filled directly, not on the queue: no task holds the state yet. A non-empty list from an
  // earlier run is uploaded at once.
  state_->qualityData.items = cache_.load();
  if (!state_->qualityData.items.empty()) reportQualityData();
}

// The member pointer picks which list, qualityStart or qualityData, this upload serves; both share
// this single code path.
void TLKCallQualityMgr::upload(const std::shared_ptr<State>& state, UploadList State::*list) {
  UploadList& pending = (*state).*list;
  // Nothing is sent for an empty list or once the manager has detached the state.
  if (pending.items.empty() || state->detached) return;
  // A second request while one is in flight only sets `again`; the completion task then runs
  // upload once more with whatever has piled up.
  if (pending.inFlight) {
    pending.again = true;
    return;
  }
  pending.inFlight = true;
  // A snapshot is sent, so reports appended while the request is out are not removed by its
  // answer.
  std::vector<Dict> sent = pending.items;
  // The answer may arrive on any thread; it locks the state, then the queue, and drops the answer
  // if either is gone, otherwise reposts the bookkeeping to the queue.
  auto done = [weak = std::weak_ptr<State>(state), list, sent](bool success) {
    auto s = weak.lock();
    auto queue = s ? s->queue.lock() : nullptr;
    if (!queue) return;
    queue->async([weak, list, sent, success] {
      if (auto live = weak.lock()) {
        uploaded(*live, list, sent, success);
        UploadList& after = (*live).*list;
        if (after.again) {
          after.again = false;
          upload(live, list);
        }
      }
    });
  };
  state->service->loginManager().reportCallQuality(Dict(sent), std::move(done));
}

// inFlight is cleared even on failure, so every item stays and the next upload sends the whole
// list again.
void TLKCallQualityMgr::uploaded(State& s, UploadList State::*list, const std::vector<Dict>& sent,
                                 bool success) {
  UploadList& pending = s.*list;
  pending.inFlight = false;
  if (!success) return;
  // Only what the server accepted goes: reports added meanwhile stay for the next upload.
  for (const Dict& item : sent) {
    // Each sent item removes only the first equal entry, so duplicates are counted: items [A, B,
    // A] with sent [A, B] leave [A].
    auto it = std::find(pending.items.begin(), pending.items.end(), item);
    if (it != pending.items.end()) pending.items.erase(it);
  }
  // Only finished reports are cached; start-of-call snapshots live in memory alone.
  if (list != &State::qualityData) return;
  // An emptied list deletes the file, a partial one rewrites it with what is left.
  auto error = pending.items.empty() ? s.cache.remove() : s.cache.store(pending.items);
  if (error) TLK_LOG(s.service->logger(), TLKLogLevelError, "remove call data file error %@", *error);
}

void TLKCallQualityMgr::reportQualityData() {
  onQueue([](const std::shared_ptr<State>& s) { upload(s, &State::qualityData); });
}

// The block gets the two lists as they stand when its task runs, not when this is called.
void TLKCallQualityMgr::pendingReports(
    std::function<void(const std::vector<Dict>&, const std::vector<Dict>&)> block) {
  onQueue([block = std::move(block)](State& s) { block(s.qualityStart.items, s.qualityData.items); });
}

void TLKCallQualityMgr::lastQualityData(
    std::function<void(const std::shared_ptr<TLKCallQualityReport>&)> block) {
  onQueue([block = std::move(block)](State& s) { block(s.report); });
}

void TLKCallQualityMgr::lastRealReport(
    std::function<void(const std::shared_ptr<TLKRealTimeRecording>&)> block) {
  onQueue([block = std::move(block)](State& s) { block(s.realTimeReport); });
}

// The newest frame data, or null when there is none.
void TLKCallQualityMgr::lastFrameData(std::function<void(const std::shared_ptr<TLKFrameData>&)> block) {
  onQueue(
      [block = std::move(block)](State& s) { block(s.frameData.empty() ? nullptr : s.frameData.back()); });
}

// Searches in insertion order, so the oldest frame data that contains the object wins.
void TLKCallQualityMgr::frameDataForid(std::string oid, int32_t type,
                                       std::function<void(const std::shared_ptr<TLKFrameData>&)> block) {
  onQueue([oid = std::move(oid), type, block = std::move(block)](State& s) {
    auto it = std::find_if(s.frameData.begin(), s.frameData.end(),
                           [&](const auto& frameData) { return frameData->containObj(oid, type); });
    block(it == s.frameData.end() ? nullptr : *it);
  });
}

// Replaces the current report and real-time report; the previous ones are released here unless
// held elsewhere.
void TLKCallQualityMgr::createNewData() {
  onQueue([](State& s) {
    TLKCallQualityData data = s.makeData();
    s.report = std::move(data.report);
    s.realTimeReport = std::move(data.realTimeReport);
  });
}

// Without a current report nothing is recorded. The snapshot carries only the condition section
// and goes up at once.
void TLKCallQualityMgr::reportQualityStart(int64_t timeMs) {
  onQueue([timeMs](const std::shared_ptr<State>& s) {
    if (!s->report) return;
    s->report->setReport_time(timeMs);
    s->report->setReport_position(TLKReportPositionStart);
    s->qualityStart.items.push_back(s->report->toSimpleDictionary());
    upload(s, &State::qualityStart);
  });
}

void TLKCallQualityMgr::createNewFrameData(int64_t sessionId, int64_t uid) {
  onQueue(
      [sessionId, uid](State& s) { s.frameData.push_back(std::make_shared<TLKFrameData>(sessionId, uid)); });
}

void TLKCallQualityMgr::handleCallStatus(const TLKQNetworkStatus& status) {
  withRecorder<&TLKCallQualityReport::sections>([status](auto& r) { r.recordNetworkStatus(status); });
}

void TLKCallQualityMgr::reportRealContation() {
  withRealTimeReport([](TLKRealTimeRecording& r) { r.sendCondition(); });
}

// A current report is finished once: prepareData folds its recorders, the full dictionary is
// queued, and the report is cleared so a second call adds nothing. Without a report, leftovers
// from earlier calls are still saved and retried.
void TLKCallQualityMgr::reportQualityDataIfNeeded(int64_t timeMs) {
  onQueue([timeMs](const std::shared_ptr<State>& s) {
    if (s->report) {
      s->report->setReport_time(timeMs);
      s->report->setReport_position(TLKReportPositionEnd);
      s->report->prepareData();
      s->qualityData.items.push_back(s->report->toDictionary());
      s->report.reset();
      // The call's last real-time messages (the connection message of a call that never got going)
      // still need their answer: the finished real-time report lives on until the next call ends.
      s->finishedRealTimeReport = std::move(s->realTimeReport);
    }
    if (s->qualityData.items.empty()) return;
    // Written to disk before the upload starts, so a crash before the server's answer keeps the
    // report for the next run.
    if (auto error = s->cache.store(s->qualityData.items)) {
      TLK_LOG(s->service->logger(), TLKLogLevelError, "write call data file error %@", *error);
    }
    upload(s, &State::qualityData);
  });
  // The call manager ends a call through this entry alone, so the frame data goes with it.
  reportFrameDataIfNeeded(timeMs);
}

void TLKCallQualityMgr::reportFrameDataIfNeeded(int64_t timeMs) {
  onQueue([timeMs](const std::shared_ptr<State>& s) { frameDataStep(s, timeMs); });
}

// Checks only the newest frame data; older ones with outstanding logs are filtered again in
// uploadFrameData.
void TLKCallQualityMgr::frameDataStep(const std::shared_ptr<State>& s, int64_t timeMs) {
  if (s->frameData.empty() || s->detached) return;
  // Counts checks: at 0, 2 and 4 s the newest frame data still waits, raising the counter to 3;
  // the check at 6 s resets it and returns without sending, leaving every frame data in the list.
  if (s->frameDataRetries >= 3) {
    // Waited about 6 s: the rest goes with a later call's upload.
    s->frameDataRetries = 0;
    return;
  }
  const auto& last = s->frameData.back();
  if (last->audioCount() > 0 || last->videoCount() > 0) {
    ++s->frameDataRetries;
    // No retry is scheduled once the queue is gone; the timer holds the state weakly, so it does
    // not keep it alive.
    if (auto queue = s->queue.lock()) {
      queue->after(2.0, [weak = std::weak_ptr<State>(s), timeMs] {
        if (auto live = weak.lock()) frameDataStep(live, timeMs);
      });
    }
    return;
  }
  s->frameDataRetries = 0;
  uploadFrameData(s, timeMs);
}

// Splits complete frame data from waiting ones, keeping the order of those that stay.
void TLKCallQualityMgr::uploadFrameData(const std::shared_ptr<State>& s, int64_t timeMs) {
  std::vector<std::shared_ptr<TLKFrameData>> ready;
  std::erase_if(s->frameData, [&](const auto& frameData) {
    if (frameData->audioCount() > 0 || frameData->videoCount() > 0) return false;
    ready.push_back(frameData);
    return true;
  });
  if (ready.empty()) return;
  Dict list = Dict::array();
  for (const auto& frameData : ready) {
    // A frame data without its own time gets the call-end time; one already set keeps its value.
    if (frameData->report_time() == 0) frameData->setReport_time(timeMs);
    list.push_back(frameData->toDictionary());
  }
  // Success needs nothing more; on failure the batch is put back at the front in its original
  // order for a later upload.
  s->service->loginManager().reportFrameData(list, [weak = std::weak_ptr<State>(s), ready](bool success) {
    auto live = weak.lock();
    auto queue = live ? live->queue.lock() : nullptr;
    if (!queue || success) return;
    queue->async([weak, ready] {
      auto state = weak.lock();
      if (!state) return;
      state->frameData.insert(state->frameData.begin(), ready.begin(), ready.end());
    });
  });
}

// Registers with the newest frame data only; with none the registration is dropped.
void TLKCallQualityMgr::registerObj(int32_t type, std::string oid) {
  onQueue([type, oid = std::move(oid)](State& s) {
    if (!s.frameData.empty()) s.frameData.back()->registerObj(type, oid);
  });
}

// Delivered to the frame data waiting for `fromOid`'s log of this type; when none waits the data
// is dropped.
void TLKCallQualityMgr::addData(int32_t type, int64_t uid, std::optional<std::string> data,
                                std::string fromOid) {
  frameDataForid(fromOid, type, [type, uid, data = std::move(data), fromOid](const auto& frameData) {
    if (frameData) frameData->addData(type, uid, data, fromOid);
  });
}

}  // namespace tlk
