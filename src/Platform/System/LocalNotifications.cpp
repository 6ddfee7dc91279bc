/*
 * Simulates scheduled local notifications: each added request starts a main-queue timer, and when
 * that timer fires the request moves from the pending map to the delivered list. Every add is also
 * kept in the history.
 */
#include "Platform/System/LocalNotifications.h"

#include <algorithm>

namespace tlk {

void LocalNotifications::setNotificationCategories(std::vector<NotificationCategory> categories) {
  std::lock_guard lock(mutex_);
  categories_ = std::move(categories);
}

void LocalNotifications::addNotificationRequest(const NotificationRequest& request) {
  std::lock_guard lock(mutex_);
  history_.push_back(request);
  // Adding an identifier that is still pending cancels its timer, and the new request replaces the
  // old one below.
  if (auto it = pending_.find(request.identifier); it != pending_.end()) it->second.second.cancel();
  const std::string id = request.identifier;
  auto timer = runtime_.mainQueue().after(request.triggerSeconds, [this, id] {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(id);
    // A request removed before its timer fires is gone from pending_, so the timer does nothing.
    if (it == pending_.end()) return;
    // The delivered list keeps at most one request per identifier; a redelivery moves it to the
    // end.
    std::erase_if(delivered_, [&](const NotificationRequest& r) { return r.identifier == id; });
    delivered_.push_back(it->second.first);
    pending_.erase(it);
  });
  pending_[id] = {request, timer};
}

void LocalNotifications::removePendingNotificationRequests(const std::vector<std::string>& identifiers) {
  std::lock_guard lock(mutex_);
  // Identifiers that are not pending are ignored.
  for (const auto& id : identifiers) {
    if (auto it = pending_.find(id); it != pending_.end()) {
      it->second.second.cancel();
      pending_.erase(it);
    }
  }
}

void LocalNotifications::removeDeliveredNotifications(const std::vector<std::string>& identifiers) {
  std::lock_guard lock(mutex_);
  // Every delivered request whose identifier is listed is removed.
  std::erase_if(delivered_, [&](const NotificationRequest& r) {
    return std::find(identifiers.begin(), identifiers.end(), r.identifier) != identifiers.end();
  });
}

std::vector<NotificationCategory> LocalNotifications::categories() const {
  std::lock_guard lock(mutex_);
  return categories_;
}

std::vector<NotificationRequest> LocalNotifications::pending() const {
  std::lock_guard lock(mutex_);
  std::vector<NotificationRequest> out;
  for (const auto& [id, entry] : pending_) out.push_back(entry.first);
  return out;
}

std::vector<NotificationRequest> LocalNotifications::delivered() const {
  std::lock_guard lock(mutex_);
  return delivered_;
}

std::vector<NotificationRequest> LocalNotifications::history() const {
  std::lock_guard lock(mutex_);
  return history_;
}

}  // namespace tlk
