#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Call/StateMachine/TLKBlockSlot.h"
#include "Call/StateMachine/TLKError.h"
#include "Call/StateMachine/TLKEvent.h"
#include "Call/StateMachine/TLKState.h"
#include "Call/StateMachine/TLKTransition.h"
#include "Runtime/Dict.h"
#include "Transport/TLKLog.h"

namespace tlk {

// Published names only: the machine posts no notification and throws nothing.
inline constexpr char TLKStateMachineDidChangeStateNotification[] =
    "TLKStateMachineDidChangeStateNotification";
inline constexpr char TLKStateMachineDidChangeStateTransitionUserInfoKey[] = "transition";
inline constexpr char TLKStateMachineIsImmutableException[] = "TLKStateMachineIsImmutableException";

// Codes of the errors `fireEvent` reports in TLKErrorDomain.
enum : int64_t {
  TLKStateMachineInvalidTransitionError = 1000,   // the current state is not among the event's sources
  TLKStateMachineTransitionDeclinedError = 1001,  // shouldFireEventBlock answered false
};

using TLKEventList = std::vector<std::shared_ptr<TLKEvent>>;
// Called right after the current state has changed.
using TLKStateChangeBlock = std::function<void(const std::shared_ptr<TLKTransition>& transition)>;

// A finite state machine of named states and events. It is built while inactive, then activated
// (explicitly or by its first firing) and from then on its states, events and initial state are frozen.
// Every refusal is a log line; nothing throws. Building and queries take no lock: finish building before
// sharing the machine. Activation and firings run under one recursive lock, callbacks included, so firings
// from several threads are serialised and a callback may fire a nested event on its own thread.
class TLKStateMachine {
 public:
  explicit TLKStateMachine(TLKLogger& logger = TLKLogger::shared());
  TLKStateMachine(const TLKStateMachine&) = delete;
  TLKStateMachine& operator=(const TLKStateMachine&) = delete;

  // The first state added becomes the initial state unless one is set. Names must be unique.
  void addState(const std::shared_ptr<TLKState>& state);
  void addStates(const TLKStateList& states);
  // Every state the event names must have been added already.
  void addEvent(const std::shared_ptr<TLKEvent>& event);
  void addEvents(const TLKEventList& events);
  void setInitialState(std::shared_ptr<TLKState> state);

  const std::shared_ptr<TLKState>& initialState() const { return initialState_; }
  // Null until activation.
  std::shared_ptr<TLKState> currentState() const { return currentState_.load(); }
  bool isActive() const { return active_.load(); }
  // Snapshots, in the order of addition.
  TLKStateList states() const { return states_; }
  TLKEventList events() const { return events_; }

  std::shared_ptr<TLKState> stateNamed(std::string_view name) const;
  std::shared_ptr<TLKEvent> eventNamed(std::string_view name) const;
  bool isInState(const std::shared_ptr<TLKState>& state) const;
  bool isInState(std::string_view stateName) const;
  bool canFireEvent(const std::shared_ptr<TLKEvent>& event) const;
  bool canFireEvent(std::string_view eventName) const;

  // Enters the initial state; again when already active.
  void activate();
  // True when the event fired. `error`, when given, is filled only for an event of this machine that
  // cannot fire from the current state or whose shouldFireEventBlock declined. A null `userInfo` means none.
  bool fireEvent(const std::shared_ptr<TLKEvent>& event, Dict userInfo = Dict(), TLKError* error = nullptr);
  bool fireEvent(std::string_view eventName, Dict userInfo = Dict(), TLKError* error = nullptr);

  std::shared_ptr<const TLKStateChangeBlock> stateChangeBlock() const { return stateChange_.get(); }
  void setStateChangeBlock(TLKStateChangeBlock block) { stateChange_.set(std::move(block)); }

  // "<TLKStateMachine:0x… 2 States, 1 Events. currentState='A', initialState='A', isActive=YES>"
  std::string description() const;
  // The machine as a Graphviz digraph.
  std::string dotDescription() const;

 private:
  void setCurrentState(std::shared_ptr<TLKState> state);
  bool hasState(const std::shared_ptr<TLKState>& state) const;
  bool hasEvent(const std::shared_ptr<TLKEvent>& event) const;
  bool firesFromCurrentState(const TLKEvent& event) const;

  TLKLogger& logger_;
  std::recursive_mutex lock_;
  std::atomic<bool> active_{false};
  std::shared_ptr<TLKState> initialState_;
  // Read by queries on any thread while a firing changes it.
  std::atomic<std::shared_ptr<TLKState>> currentState_;
  TLKStateList states_;
  TLKEventList events_;
  TLKBlockSlot<TLKStateChangeBlock> stateChange_;
};

}  // namespace tlk
