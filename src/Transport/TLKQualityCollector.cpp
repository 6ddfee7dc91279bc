/*
 * Stands in for a quality server in memory. Uploads are copied into one of two lists under a
 * mutex, unless the collector has been told to refuse them. Address requests pick the first
 * real-time server that is not on the caller's ignore list. Every answer is posted to the queue
 * after answerDelaySeconds_, so callers always hear back later, never inside the call. The
 * accessors return copies taken under the same mutex.
 */
#include "Transport/TLKQualityCollector.h"

#include <algorithm>

#include "Runtime/Dict.h"
#include "Runtime/Queue.h"

namespace tlk {

TLKQualityCollector::TLKQualityCollector(Queue& queue, double answerDelaySeconds)
    : queue_(queue), answerDelaySeconds_(answerDelaySeconds) {}

TLKQualityCollector::~TLKQualityCollector() = default;

void TLKQualityCollector::getRealtimeReportAddress(const std::vector<std::string>& ignoreList,
                                                   TLKAddressCompletion completion) {
  // A default Server (empty address, port 0) remains chosen when no server is set or every one is
  // ignored, so the completion then receives "" and 0.
  Server chosen;
  {
    std::lock_guard lock(mutex_);
    ++addressRequests_;
    for (const Server& server : servers_) {
      // Example: address "a" with port 9000 is compared as "a:9000" against each ignore-list
      // entry.
      const std::string name = server.address + ":" + std::to_string(server.port);
      if (std::find(ignoreList.begin(), ignoreList.end(), name) == ignoreList.end()) {
        chosen = server;
        break;
      }
    }
  }
  // The chosen server is captured by value after the lock is released, so the completion runs on
  // the queue without holding mutex_.
  queue_.after(answerDelaySeconds_,
               [completion = std::move(completion), chosen] { completion(chosen.address, chosen.port); });
}

void TLKQualityCollector::store(std::vector<Dict>& into, const Dict& upload, TLKUploadCompletion completion) {
  bool accepted = false;
  {
    std::lock_guard lock(mutex_);
    // The refusal flag is read under the same lock as the push, so setUploadsFail takes effect
    // between whole uploads.
    accepted = !fail_;
    if (accepted) into.push_back(upload);
  }
  // A refused upload is not recorded and its completion receives false.
  queue_.after(answerDelaySeconds_, [completion = std::move(completion), accepted] { completion(accepted); });
}

void TLKQualityCollector::reportCallQuality(const Dict& reports, TLKUploadCompletion completion) {
  store(callQuality_, reports, std::move(completion));
}

void TLKQualityCollector::reportFrameData(const Dict& frameData, TLKUploadCompletion completion) {
  store(frameData_, frameData, std::move(completion));
}

void TLKQualityCollector::setRealtimeServers(std::vector<Server> servers) {
  std::lock_guard lock(mutex_);
  servers_ = std::move(servers);
}

void TLKQualityCollector::setUploadsFail(bool fail) {
  std::lock_guard lock(mutex_);
  fail_ = fail;
}

std::vector<Dict> TLKQualityCollector::callQualityUploads() const {
  std::lock_guard lock(mutex_);
  return callQuality_;
}

std::vector<Dict> TLKQualityCollector::frameDataUploads() const {
  std::lock_guard lock(mutex_);
  return frameData_;
}

int TLKQualityCollector::addressRequests() const {
  std::lock_guard lock(mutex_);
  return addressRequests_;
}

}  // namespace tlk
