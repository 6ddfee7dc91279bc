#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "Runtime/DictFwd.h"

namespace tlk {

class NotificationCenter;

enum class ApplicationStateKind { Active, Inactive, Background };

// The application's run state, its background tasks and the platform version, as the framework sees
// them. Applications (or tests) set the state; a change is posted on the given notification centre
// under the names below.
class ApplicationState {
 public:
  static constexpr const char* kDidEnterBackground = "ApplicationDidEnterBackground";
  static constexpr const char* kWillEnterForeground = "ApplicationWillEnterForeground";
  static constexpr const char* kWillResignActive = "ApplicationWillResignActive";
  static constexpr const char* kDidBecomeActive = "ApplicationDidBecomeActive";
  static constexpr const char* kDidChangeInterfaceOrientation = "ApplicationDidChangeInterfaceOrientation";
  static constexpr const char* kDidFinishLaunching = "ApplicationDidFinishLaunching";
  // The launch option that holds the push payload the application was started for.
  static constexpr const char* kLaunchOptionsRemoteNotificationKey = "remoteNotification";

  using TaskId = int64_t;
  static constexpr TaskId kInvalidTask = 0;

  explicit ApplicationState(NotificationCenter& notifications) : notifications_(notifications) {}

  // The application finished launching: posts kDidFinishLaunching with the launch options as user info.
  void didFinishLaunching(const Dict& launchOptions);

  ApplicationStateKind state() const;
  void setState(ApplicationStateKind state);
  // How the user interface is turned: 1 portrait, 2 upside down, 3 landscape right, 4 landscape left.
  int interfaceOrientation() const;
  void setInterfaceOrientation(int orientation);
  int platformMajorVersion() const;
  void setPlatformMajorVersion(int version);

  TaskId beginBackgroundTask(std::string name, std::function<void()> expirationHandler);
  void endBackgroundTask(TaskId task);
  bool isBackgroundTaskRunning(TaskId task) const;
  // Ends a task the way the system does when its time is up: the expiry handler runs.
  void expireBackgroundTask(TaskId task);

 private:
  NotificationCenter& notifications_;
  mutable std::mutex mutex_;
  ApplicationStateKind state_ = ApplicationStateKind::Active;
  int interfaceOrientation_ = 1;
  int platformMajorVersion_ = 13;
  TaskId nextTask_ = 1;
  std::map<TaskId, std::pair<std::string, std::function<void()>>> tasks_;
};

}  // namespace tlk
