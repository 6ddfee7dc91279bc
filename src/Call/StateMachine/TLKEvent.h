#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Call/StateMachine/TLKBlockSlot.h"
#include "Call/StateMachine/TLKState.h"
#include "Transport/TLKLog.h"

namespace tlk {

class TLKEvent;
class TLKTransition;

using TLKStateList = std::vector<std::shared_ptr<TLKState>>;
// Called with (this event, the transition).
using TLKEventBlock = std::function<void(const std::shared_ptr<TLKEvent>& event,
                                         const std::shared_ptr<TLKTransition>& transition)>;
// Answers false to decline the firing.
using TLKEventShouldFireBlock = std::function<bool(const std::shared_ptr<TLKEvent>& event,
                                                   const std::shared_ptr<TLKTransition>& transition)>;

// One named event of a TLKStateMachine: the states it may fire from and the state it leads to.
class TLKEvent {
  // Keeps construction to the factory; `explicit` stops a bare `{}` from standing in for it.
  struct Token {
    explicit Token() = default;
  };

 public:
  // `sourceStates` absent: fires from any state; present: only from its members (never when empty).
  // `destination` may be null: firing then leaves the state unchanged. Null (and a log line) when `name`
  // is empty.
  static std::shared_ptr<TLKEvent> eventWithName(std::string name, std::optional<TLKStateList> sourceStates,
                                                 std::shared_ptr<TLKState> destination,
                                                 TLKLogger& logger = TLKLogger::shared());

  TLKEvent(Token, std::string name, std::optional<TLKStateList> sourceStates,
           std::shared_ptr<TLKState> destination);
  TLKEvent(const TLKEvent&) = delete;
  TLKEvent& operator=(const TLKEvent&) = delete;

  const std::string& name() const { return name_; }
  const std::optional<TLKStateList>& sourceStates() const { return sourceStates_; }
  const std::shared_ptr<TLKState>& destinationState() const { return destinationState_; }

  // Callbacks may be set at any time, also while the machine runs. Getters return null when unset.
  std::shared_ptr<const TLKEventShouldFireBlock> shouldFireEventBlock() const { return shouldFire_.get(); }
  std::shared_ptr<const TLKEventBlock> willFireEventBlock() const { return willFire_.get(); }
  std::shared_ptr<const TLKEventBlock> didFireEventBlock() const { return didFire_.get(); }
  void setShouldFireEventBlock(TLKEventShouldFireBlock block) { shouldFire_.set(std::move(block)); }
  void setWillFireEventBlock(TLKEventBlock block) { willFire_.set(std::move(block)); }
  void setDidFireEventBlock(TLKEventBlock block) { didFire_.set(std::move(block)); }

  // "<TLKEvent:0x… 'name' transitions from 'A', 'B' and 'C' to 'D'>"
  std::string description() const;

 private:
  const std::string name_;
  const std::optional<TLKStateList> sourceStates_;
  const std::shared_ptr<TLKState> destinationState_;
  TLKBlockSlot<TLKEventShouldFireBlock> shouldFire_;
  TLKBlockSlot<TLKEventBlock> willFire_, didFire_;
};

}  // namespace tlk
