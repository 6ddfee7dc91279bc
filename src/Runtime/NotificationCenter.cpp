/*
 * Keeps observer entries under a mutex, each with a token, a name, an optional sender and a shared
 * observer function. post copies the matching observers under the lock, then calls each one
 * without the lock after checking that its token is still registered.
 */
#include "Runtime/NotificationCenter.h"

#include <algorithm>

namespace tlk {

NotificationCenter::Token NotificationCenter::addObserver(std::string name, const void* object,
                                                          Observer observer) {
  std::lock_guard lock(mutex_);
  // Tokens count up from 1, so 0 is never returned.
  const Token token = nextToken_++;
  // The function is held by shared_ptr, so post can still call it after removeObserver drops its
  // entry.
  entries_.push_back({token, std::move(name), object, std::make_shared<Observer>(std::move(observer))});
  return token;
}

void NotificationCenter::removeObserver(Token token) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [token](const Entry& e) { return e.token == token; });
}

void NotificationCenter::post(std::string name, const void* object, Dict userInfo) {
  std::vector<std::pair<Token, std::shared_ptr<Observer>>> matching;
  {
    std::lock_guard lock(mutex_);
    for (const Entry& e : entries_) {
      // Only observers registered at this point are called; one added during the round waits for
      // the next post.
      if (e.name == name && (!e.object || e.object == object)) matching.emplace_back(e.token, e.observer);
    }
  }
  const Notification note{std::move(name), object, std::move(userInfo)};
  for (const auto& [token, observer] : matching) {
    // An observer removed by an earlier one in this round is not called.
    bool stillThere;
    {
      std::lock_guard lock(mutex_);
      stillThere =
          std::any_of(entries_.begin(), entries_.end(), [t = token](const Entry& e) { return e.token == t; });
    }
    if (stillThere) (*observer)(note);
  }
}

}  // namespace tlk
