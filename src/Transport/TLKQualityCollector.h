#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Runtime/DictFwd.h"

namespace tlk {

class Queue;

using TLKUploadCompletion = std::function<void(bool success)>;
// Address text and port of a real-time report server; "" when none is available.
using TLKAddressCompletion = std::function<void(std::string address, int32_t port)>;

// The server side of quality reporting that a back end reaches: stores every accepted upload, can be
// told to refuse them, and names the real-time report servers. Answers arrive later on `queue`.
class TLKQualityCollector {
 public:
  struct Server {
    std::string address;
    int32_t port = 0;
  };

  explicit TLKQualityCollector(Queue& queue, double answerDelaySeconds = 0.05);
  ~TLKQualityCollector();

  // The first named server whose "address:port" is not in `ignoreList`.
  void getRealtimeReportAddress(const std::vector<std::string>& ignoreList, TLKAddressCompletion completion);
  void reportCallQuality(const Dict& reports, TLKUploadCompletion completion);
  void reportFrameData(const Dict& frameData, TLKUploadCompletion completion);

  void setRealtimeServers(std::vector<Server> servers);
  void setUploadsFail(bool fail);
  // Accepted uploads, one array per request.
  std::vector<Dict> callQualityUploads() const;
  std::vector<Dict> frameDataUploads() const;
  int addressRequests() const;

 private:
  void store(std::vector<Dict>& into, const Dict& upload, TLKUploadCompletion completion);

  Queue& queue_;
  double answerDelaySeconds_;
  mutable std::mutex mutex_;
  std::vector<Server> servers_;
  bool fail_ = false;
  std::vector<Dict> callQuality_, frameData_;
  int addressRequests_ = 0;
};

}  // namespace tlk
