#include "CallQualityReport/TLKCallQualityMgr.h"

#include <algorithm>

#include "CallQualityReport/TLKCallQualityDefine.h"
#include "Transport/TLKSdwan.h"

namespace tlk {

TLKCallQualityMgr::TLKCallQualityMgr(TLKSdwan& service, TLKCallQualityDataFactory makeData)
    : queue_(service.runtime().makeSerialQueue(TLKCallQualityQueueLabel)), state_(std::make_shared<State>()) {
  state_->makeData = makeData ? std::move(makeData) : [] {
    return TLKCallQualityData{std::make_shared<TLKCallQualityReport>(), nullptr};
  };
}

void TLKCallQualityMgr::lastQualityData(
    std::function<void(const std::shared_ptr<TLKCallQualityReport>&)> block) {
  onQueue([block = std::move(block)](State& s) { block(s.report); });
}

void TLKCallQualityMgr::lastRealReport(
    std::function<void(const std::shared_ptr<TLKRealTimeRecording>&)> block) {
  onQueue([block = std::move(block)](State& s) { block(s.realTimeReport); });
}

void TLKCallQualityMgr::lastFrameData(std::function<void(const std::shared_ptr<TLKFrameData>&)> block) {
  onQueue(
      [block = std::move(block)](State& s) { block(s.frameData.empty() ? nullptr : s.frameData.back()); });
}

void TLKCallQualityMgr::frameDataForid(std::string oid, int32_t type,
                                       std::function<void(const std::shared_ptr<TLKFrameData>&)> block) {
  onQueue([oid = std::move(oid), type, block = std::move(block)](State& s) {
    auto it = std::find_if(s.frameData.begin(), s.frameData.end(),
                           [&](const auto& frameData) { return frameData->containObj(oid, type); });
    block(it == s.frameData.end() ? nullptr : *it);
  });
}

void TLKCallQualityMgr::createNewData() {
  onQueue([](State& s) {
    TLKCallQualityData data = s.makeData();
    s.report = std::move(data.report);
    s.realTimeReport = std::move(data.realTimeReport);
  });
}

void TLKCallQualityMgr::reportQualityStart(int64_t timeMs) {
  withReport([timeMs](TLKCallQualityReport& r) {
    r.setReport_time(timeMs);
    r.setReport_position(TLKReportPositionStart);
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

void TLKCallQualityMgr::reportQualityDataIfNeeded(int64_t /*timeMs*/) {
  // Finished reports are not serialised or kept yet, so the end time has nothing to stamp.
  onQueue([](State& s) {
    s.report.reset();
    s.realTimeReport.reset();
  });
}

void TLKCallQualityMgr::registerObj(int32_t type, std::string oid) {
  onQueue([type, oid = std::move(oid)](State& s) {
    if (!s.frameData.empty()) s.frameData.back()->registerObj(type, oid);
  });
}

void TLKCallQualityMgr::addData(int32_t type, int64_t uid, std::optional<std::string> data,
                                std::string fromOid) {
  frameDataForid(fromOid, type, [type, uid, data = std::move(data), fromOid](const auto& frameData) {
    if (frameData) frameData->addData(type, uid, data, fromOid);
  });
}

}  // namespace tlk
