#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace tlk {

// The phone calls the platform knows of, this application's and others'. Set by the platform (or a test).
class CallObserver {
 public:
  std::vector<std::string> callUUIDs() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void setCallUUIDs(std::vector<std::string> calls) {
    std::lock_guard lock(mutex_);
    calls_ = std::move(calls);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace tlk
