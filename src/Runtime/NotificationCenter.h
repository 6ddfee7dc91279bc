#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Runtime/DictFwd.h"

namespace tlk {

struct Notification {
  std::string name;
  const void* object = nullptr;  // the sender, compared by identity
  Dict userInfo;
};

// Per-instance notification centre. Observers run synchronously on the posting thread, in the order
// they were added, outside the centre's lock (an observer may add or remove observers, or post).
class NotificationCenter {
 public:
  using Token = uint64_t;
  using Observer = std::function<void(const Notification&)>;

  // `object` null observes every sender of the name.
  Token addObserver(std::string name, const void* object, Observer observer);
  void removeObserver(Token token);
  void post(std::string name, const void* object = nullptr, Dict userInfo = Dict::object());

 private:
  struct Entry {
    Token token;
    std::string name;
    const void* object;
    std::shared_ptr<Observer> observer;
  };
  std::mutex mutex_;
  std::vector<Entry> entries_;
  Token nextToken_ = 1;
};

}  // namespace tlk
