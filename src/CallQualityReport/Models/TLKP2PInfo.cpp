/*
 * Times peer-to-peer usage as alternating spans. The time from start or a pause up to begin is an
 * interval without peer-to-peer data, and the time from begin to pause or end is a duration with
 * it. A zero in startMs_, beginMs_ or pauseMs_ means unset, and the checks on them ignore repeated
 * or out-of-order calls. end closes whatever is open and derives usageTimeRatio_ from both lists.
 */
#include "CallQualityReport/Models/TLKP2PInfo.h"

#include "Runtime/Dict.h"

namespace tlk {

void TLKP2PInfo::appendInterval(int64_t value) {
  interval_.push_back(value);
  // The pad marks that the first span was an interval.
  if (duration_.empty()) duration_.push_back(-1);
}

void TLKP2PInfo::appendDuration(int64_t value) {
  duration_.push_back(value);
  if (interval_.empty()) interval_.push_back(-1);
}

void TLKP2PInfo::start(int64_t timeMs) {
  if (startMs_ == 0) startMs_ = timeMs;
}

void TLKP2PInfo::begin(int64_t timeMs) {
  // Ignored while a peer-to-peer span is already running.
  if (beginMs_ != 0) return;
  if (pauseMs_ != 0) {
    appendInterval(timeMs - pauseMs_);
    pauseMs_ = 0;
  } else if (startMs_ != 0) {
    appendInterval(timeMs - startMs_);
  }
  beginMs_ = timeMs;
}

void TLKP2PInfo::pause(int64_t timeMs) {
  // Only a running peer-to-peer span can pause, and only once.
  if (pauseMs_ != 0 || beginMs_ == 0) return;
  appendDuration(timeMs - beginMs_);
  beginMs_ = 0;
  pauseMs_ = timeMs;
}

void TLKP2PInfo::end(int64_t timeMs) {
  if (beginMs_ != 0) {
    appendDuration(timeMs - beginMs_);
    beginMs_ = 0;
  } else if (pauseMs_ != 0) {
    appendInterval(timeMs - pauseMs_);
    pauseMs_ = 0;
  } else if (startMs_ != 0) {
    appendInterval(timeMs - startMs_);
  }
  // Example: intervals [2000, 1000] and durations [-1, 5000, 2000] give used 7000 and all 10000,
  // so the ratio is 70.0. The -1 pads are skipped, and with no spans the ratio is 0.
  int64_t used = 0, all = 0;
  for (int64_t d : duration_) {
    if (d != -1) used += d;
  }
  all = used;
  for (int64_t i : interval_) {
    if (i != -1) all += i;
  }
  usageTimeRatio_ = all > 0 ? 100.0 * static_cast<double>(used) / static_cast<double>(all) : 0;
}

void TLKP2PInfo::recordConnected(bool success, int64_t uid, int64_t timeMs) {
  if (success) {
    // A success clears an earlier failure for the uid; a repeated failure keeps only the latest
    // time.
    unsuccessfullList_.erase(std::to_string(uid));
  } else {
    unsuccessfullList_[std::to_string(uid)] = timeMs;
  }
}

Dict TLKP2PInfo::toDictionary() const {
  Dict failed = Dict::object();
  for (const auto& [uid, time] : unsuccessfullList_) failed[uid] = time;
  return Dict{{"interval", interval_},
              {"duration", duration_},
              {"usageTimeRatio", usageTimeRatio_},
              {"setRate", setRate_},
              {"isRelayBeginTime", isRelayBeginTime_},
              {"unsuccessfullList", std::move(failed)}};
}

}  // namespace tlk
