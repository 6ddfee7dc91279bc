#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Runtime/Runtime.h"

namespace tlk {

struct NotificationAction {
  std::string identifier;
  std::string title;
  bool opensApplication = false;
  bool destructive = false;
};

struct NotificationCategory {
  std::string identifier;
  std::vector<NotificationAction> actions;
};

struct NotificationRequest {
  std::string identifier;
  std::string title;
  std::string sound;  // "" is the default sound
  std::string categoryIdentifier;
  std::string threadIdentifier;
  double triggerSeconds = 0;  // one-shot, from now
};

// Local notifications: requests become pending, are delivered when their trigger fires (on the main
// queue of the runtime) and stay delivered until removed. A request with an identifier already used
// replaces the earlier one.
class LocalNotifications {
 public:
  explicit LocalNotifications(Runtime& runtime) : runtime_(runtime) {}

  void setNotificationCategories(std::vector<NotificationCategory> categories);
  void addNotificationRequest(const NotificationRequest& request);
  void removePendingNotificationRequests(const std::vector<std::string>& identifiers);
  void removeDeliveredNotifications(const std::vector<std::string>& identifiers);

  std::vector<NotificationCategory> categories() const;
  std::vector<NotificationRequest> pending() const;
  std::vector<NotificationRequest> delivered() const;
  // Every request ever added, in order (repeats included).
  std::vector<NotificationRequest> history() const;

 private:
  Runtime& runtime_;
  mutable std::mutex mutex_;
  std::vector<NotificationCategory> categories_;
  std::map<std::string, std::pair<NotificationRequest, TimerHandle>> pending_;
  std::vector<NotificationRequest> delivered_;
  std::vector<NotificationRequest> history_;
};

}  // namespace tlk
