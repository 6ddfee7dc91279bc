#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Runtime/Clock.h"
#include "Runtime/DictFwd.h"
#include "Runtime/NotificationCenter.h"
#include "Transport/TLKLog.h"

namespace tlk {

// Detects lost custom signals of the current call: gaps in the senders' sequence numbers ("cseqId"),
// asked for again through the state-sync signal, and uuids the server reports as missed, given up
// after a timeout with a "customSignalLost" notification. Thread-safe: the intake and the in-call
// timer share one instance.
class TLKCheckCustomSignalLost {
 public:
  static constexpr size_t kKeptSeqIds = 200;
  static constexpr int kMaxRequestsPerSeqId = 2;
  static constexpr double kMissedUUIDTimeoutSeconds = 5;

  TLKCheckCustomSignalLost(const Clock& clock, TLKLogger& logger, NotificationCenter& notifications);

  // Keeps the number of a received custom signal; only the last 200 arrivals are kept.
  void addReceiveCSSeqId(int64_t seqId);
  // The numbers missing between the kept ones, each asked for at most twice. A gap wider than the
  // kept window is no loss this window can see and is skipped; the answer holds at most 200 numbers.
  std::vector<int64_t> lostedCSSeqIds();

  // Missed uuids, oldest first, with the wall time they were added.
  void addUUID(std::string uuid);
  void removeUUID(const std::string& uuid);
  // Drops the uuids waited for over 5 seconds and posts "customSignalLost" for each, oldest first.
  void checkUUIDTimeOut();
  // After the timeout check: whether uuids are still missing.
  bool checkNeedSendSyncSignal();
  // Takes in the missed custom signals a "state_info" signal's info reports. Does nothing unless
  // its "lastCustomTs" is above 0.
  void addMissedCustomSignals(const Dict& stateInfo);

  // Forgets the call: missed uuids, kept numbers and request counts.
  void clear();

  // `timestamp` of the last custom signal received (server milliseconds).
  double lastTimeReceiveCustomSignal() const;
  void setLastTimeReceiveCustomSignal(double timestampMs);

 private:
  const Clock& clock_;
  TLKLogger& logger_;
  NotificationCenter& notifications_;
  mutable std::mutex mutex_;
  std::deque<int64_t> csSeqIDs_;
  std::unordered_map<int64_t, int> csSeqIDRequestTimes_;
  std::deque<std::pair<std::string, double>> missCustomUUIDs_;  // uuid, wall seconds added
  double lastTimeReceiveCustomSignal_ = 0;
};

}  // namespace tlk
