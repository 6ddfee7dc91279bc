/*
 * Builds the immutable transition objects a state machine hands to its callbacks. The private
 * Token can only be supplied from the factory, so every transition is created shared. The
 * destination is not stored: it is read through the event each time it is asked for.
 */
#include "Call/StateMachine/TLKTransition.h"

#include "Call/StateMachine/TLKEvent.h"

namespace tlk {

std::shared_ptr<TLKTransition> TLKTransition::transitionForEvent(std::shared_ptr<TLKEvent> event,
                                                                 std::shared_ptr<TLKState> sourceState,
                                                                 TLKStateMachine* stateMachine,
                                                                 Dict userInfo) {
  return std::make_shared<TLKTransition>(Token{}, std::move(event), std::move(sourceState), stateMachine,
                                         std::move(userInfo));
}

TLKTransition::TLKTransition(Token, std::shared_ptr<TLKEvent> event, std::shared_ptr<TLKState> sourceState,
                             TLKStateMachine* stateMachine, Dict userInfo)
    : event_(std::move(event)),
      sourceState_(std::move(sourceState)),
      stateMachine_(stateMachine),
      userInfo_(std::move(userInfo)) {}

std::shared_ptr<TLKState> TLKTransition::destinationState() const {
  // A transition without an event has no destination, so this returns null instead of
  // dereferencing an empty pointer.
  return event_ ? event_->destinationState() : nullptr;
}

}  // namespace tlk
