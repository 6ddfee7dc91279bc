#pragma once

#include <memory>

#include "Runtime/Dict.h"

namespace tlk {

class TLKEvent;
class TLKState;
class TLKStateMachine;

// One firing in progress, handed to every callback of that firing.
class TLKTransition {
  // Keeps construction to the factory; `explicit` stops a bare `{}` from standing in for it.
  struct Token {
    explicit Token() = default;
  };

 public:
  static std::shared_ptr<TLKTransition> transitionForEvent(std::shared_ptr<TLKEvent> event,
                                                           std::shared_ptr<TLKState> sourceState,
                                                           TLKStateMachine* stateMachine, Dict userInfo);

  TLKTransition(Token, std::shared_ptr<TLKEvent> event, std::shared_ptr<TLKState> sourceState,
                TLKStateMachine* stateMachine, Dict userInfo);

  const std::shared_ptr<TLKEvent>& event() const { return event_; }
  // The machine's current state when the firing began.
  const std::shared_ptr<TLKState>& sourceState() const { return sourceState_; }
  // Always the event's destination; null when the event keeps the current state.
  std::shared_ptr<TLKState> destinationState() const;
  // Not owned: valid while the machine lives, which covers every callback of the firing.
  TLKStateMachine* stateMachine() const { return stateMachine_; }
  // The firing caller's data (for example a received signal); null when none was given.
  const Dict& userInfo() const { return userInfo_; }

 private:
  const std::shared_ptr<TLKEvent> event_;
  const std::shared_ptr<TLKState> sourceState_;
  TLKStateMachine* const stateMachine_;
  const Dict userInfo_;
};

}  // namespace tlk
