/*
 * Finds custom signals of a call that never arrived, in two ways. Received sequence numbers go
 * into a sliding window of 200 arrivals; `lostedCSSeqIds` sorts a copy of the window, reports the
 * gaps, and counts requests per number in a map. Uuids reported missing go into a queue in order
 * of addition; `checkUUIDTimeOut` removes those older than the timeout and posts a notification
 * for each after releasing the lock. One mutex guards all of this state, and `clear` resets it
 * between calls.
 */
#include "Call/TLKCheckCustomSignalLost.h"

#include <algorithm>

#include "Call/TLKCallConstants.h"
#include "Runtime/Dict.h"

namespace tlk {

TLKCheckCustomSignalLost::TLKCheckCustomSignalLost(const Clock& clock, TLKLogger& logger,
                                                   NotificationCenter& notifications)
    : clock_(clock), logger_(logger), notifications_(notifications) {}

void TLKCheckCustomSignalLost::addReceiveCSSeqId(int64_t seqId) {
  std::lock_guard lock(mutex_);
  csSeqIDs_.push_back(seqId);
  // Eviction drops the oldest arrival, not the smallest number.
  if (csSeqIDs_.size() > kKeptSeqIds) csSeqIDs_.pop_front();
}

std::vector<int64_t> TLKCheckCustomSignalLost::lostedCSSeqIds() {
  std::vector<int64_t> lost;
  {
    std::lock_guard lock(mutex_);
    // A sorted copy is used so the deque keeps arrival order for eviction.
    std::vector<int64_t> kept(csSeqIDs_.begin(), csSeqIDs_.end());
    std::sort(kept.begin(), kept.end());
    for (size_t i = 1; i < kept.size() && lost.size() < kKeptSeqIds; ++i) {
      const int64_t low = kept[i - 1], high = kept[i];
      // Unsigned difference: the numbers come from peers and may lie far apart, up to the int64 range.
      const uint64_t missing = static_cast<uint64_t>(high) - static_cast<uint64_t>(low) - 1;
      // Duplicate numbers and gaps wider than 200 are skipped whole.
      if (high == low || missing > kKeptSeqIds) continue;
      for (int64_t n = low + 1; n < high && lost.size() < kKeptSeqIds; ++n) {
        // `operator[]` creates a count of 0 for a new number. Only `clear` removes these entries.
        int& asked = csSeqIDRequestTimes_[n];
        if (asked >= kMaxRequestsPerSeqId) continue;
        ++asked;
        lost.push_back(n);
      }
    }
  }
  // The log line is written after the lock is released.
  if (!lost.empty()) TLK_LOG(logger_, TLKLogLevelWarning, "request lost cseqids:%@", Dict(lost));
  return lost;
}

void TLKCheckCustomSignalLost::addUUID(std::string uuid) {
  // The clock is read before the lock is taken, keeping the time spent under the lock short.
  const double now = clock_.wallSeconds();
  std::lock_guard lock(mutex_);
  missCustomUUIDs_.emplace_back(std::move(uuid), now);
}

void TLKCheckCustomSignalLost::removeUUID(const std::string& uuid) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(missCustomUUIDs_.begin(), missCustomUUIDs_.end(),
                         [&](const auto& entry) { return entry.first == uuid; });
  // Only the first matching entry is removed, so a uuid added twice stays once.
  if (it != missCustomUUIDs_.end()) missCustomUUIDs_.erase(it);
}

void TLKCheckCustomSignalLost::checkUUIDTimeOut() {
  const double now = clock_.wallSeconds();
  std::vector<std::string> lost;
  {
    std::lock_guard lock(mutex_);
    // The loop stops at the first entry not yet expired. This relies on entries being in order of
    // addition with times that do not decrease.
    while (!missCustomUUIDs_.empty() && now - missCustomUUIDs_.front().second > kMissedUUIDTimeoutSeconds) {
      lost.push_back(std::move(missCustomUUIDs_.front().first));
      missCustomUUIDs_.pop_front();
    }
  }
  // Observers run outside the lock: they may well call back into this object.
  for (auto& uuid : lost) {
    notifications_.post(TLKCustomSignalLostNotification, this,
                        Dict{{TLKCustomSignalUUIDKey, std::move(uuid)}});
  }
}

bool TLKCheckCustomSignalLost::checkNeedSendSyncSignal() {
  // The timeout runs first, so expired uuids no longer count as missing.
  checkUUIDTimeOut();
  std::lock_guard lock(mutex_);
  return !missCustomUUIDs_.empty();
}

void TLKCheckCustomSignalLost::addMissedCustomSignals(const Dict& stateInfo) {
  const double lastCustomTs = dict::getDouble(stateInfo, "lastCustomTs").value_or(0);
  // A missing key gives 0, and `!(x > 0)` also rejects NaN. In both cases nothing is taken in.
  if (!(lastCustomTs > 0)) return;
  if (const Dict* missed = dict::getArray(stateInfo, "missed_uuid")) {
    for (const Dict& uuid : *missed) {
      if (uuid.is_string()) addUUID(uuid.get<std::string>());
    }
  }
  // A server timestamp more than 500 ms ahead of the local one is only logged; nothing else
  // changes.
  if (lastCustomTs - lastTimeReceiveCustomSignal() > 500) {
    TLK_LOG(logger_, TLKLogLevelWarning, "last custom ts large then local receive custom signal ts");
  }
}

void TLKCheckCustomSignalLost::clear() {
  // The last receive timestamp is not reset here.
  std::lock_guard lock(mutex_);
  missCustomUUIDs_.clear();
  csSeqIDs_.clear();
  csSeqIDRequestTimes_.clear();
}

double TLKCheckCustomSignalLost::lastTimeReceiveCustomSignal() const {
  std::lock_guard lock(mutex_);
  return lastTimeReceiveCustomSignal_;
}

void TLKCheckCustomSignalLost::setLastTimeReceiveCustomSignal(double timestampMs) {
  std::lock_guard lock(mutex_);
  lastTimeReceiveCustomSignal_ = timestampMs;
}

}  // namespace tlk
