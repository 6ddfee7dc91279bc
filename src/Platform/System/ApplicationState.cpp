/*
 * Holds the application's run state, interface orientation, platform version and background tasks
 * behind one mutex. Notifications for state and orientation changes are posted after that mutex is
 * released.
 */
#include "Platform/System/ApplicationState.h"

#include "Runtime/Dict.h"
#include "Runtime/NotificationCenter.h"

namespace tlk {

ApplicationStateKind ApplicationState::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void ApplicationState::didFinishLaunching(const Dict& launchOptions) {
  notifications_.post(kDidFinishLaunching, this, launchOptions);
}

void ApplicationState::setState(ApplicationStateKind state) {
  ApplicationStateKind old;
  {
    std::lock_guard lock(mutex_);
    old = state_;
    state_ = state;
  }
  // Setting the current state again posts nothing. Active to Background posts will-resign-active,
  // then did-enter-background. Background to Active posts will-enter-foreground, then
  // did-become-active. Active to Inactive posts only will-resign-active.
  if (old == state) return;
  // The order the system uses: resign before background, foreground before active.
  if (old == ApplicationStateKind::Active) notifications_.post(kWillResignActive, this);
  if (state == ApplicationStateKind::Background) notifications_.post(kDidEnterBackground, this);
  if (old == ApplicationStateKind::Background) notifications_.post(kWillEnterForeground, this);
  if (state == ApplicationStateKind::Active) notifications_.post(kDidBecomeActive, this);
}

int ApplicationState::interfaceOrientation() const {
  std::lock_guard lock(mutex_);
  return interfaceOrientation_;
}

void ApplicationState::setInterfaceOrientation(int orientation) {
  {
    std::lock_guard lock(mutex_);
    // An unchanged orientation posts nothing; a change is posted only after the lock is released.
    if (orientation == interfaceOrientation_) return;
    interfaceOrientation_ = orientation;
  }
  notifications_.post(kDidChangeInterfaceOrientation, this);
}

int ApplicationState::platformMajorVersion() const {
  std::lock_guard lock(mutex_);
  return platformMajorVersion_;
}

void ApplicationState::setPlatformMajorVersion(int version) {
  std::lock_guard lock(mutex_);
  // No notification is posted when the version changes.
  platformMajorVersion_ = version;
}

ApplicationState::TaskId ApplicationState::beginBackgroundTask(std::string name,
                                                               std::function<void()> expirationHandler) {
  std::lock_guard lock(mutex_);
  // Ids start at 1 and rise by one, so a returned id is never kInvalidTask (0).
  const TaskId id = nextTask_++;
  tasks_[id] = {std::move(name), std::move(expirationHandler)};
  return id;
}

void ApplicationState::endBackgroundTask(TaskId task) {
  std::lock_guard lock(mutex_);
  // An unknown or already ended id is ignored.
  tasks_.erase(task);
}

bool ApplicationState::isBackgroundTaskRunning(TaskId task) const {
  std::lock_guard lock(mutex_);
  return tasks_.count(task) != 0;
}

void ApplicationState::expireBackgroundTask(TaskId task) {
  std::function<void()> handler;
  {
    std::lock_guard lock(mutex_);
    auto it = tasks_.find(task);
    if (it == tasks_.end()) return;
    // The handler is copied and then run after unlocking, so it can call endBackgroundTask or
    // other members without deadlocking on the mutex.
    handler = it->second.second;
  }
  if (handler) handler();
}

}  // namespace tlk
