/*
 * Keeps a machine's states and events in lists ordered by addition, accepts additions only while
 * inactive, and logs each refusal instead of failing. Name lookups take the first match, while
 * membership and state checks compare pointers. `fireEvent` activates the machine on first use,
 * then checks membership, source states and the event's shouldFire callback, then runs the will
 * and did callbacks around the one store of the new current state. Activation and firing hold the
 * recursive `lock_`, so a callback may fire a nested event; `currentState_` is atomic so queries
 * read it without the lock.
 */
#include "Call/StateMachine/TLKStateMachine.h"

#include <algorithm>

namespace tlk {

namespace {

// Refusals shared by canFireEvent and fireEvent.
constexpr char kExpectedEvent[] =
    "Expected a `TLKEvent` object or `NSString` object specifying the name of an event, instead got a `%@` "
    "(%@)";
constexpr char kNoEventNamed[] = "Cannot find an Event named '%@'";
constexpr char kEventNotAdded[] = "The event '%@' has not been added to the state machine.";

// Calls the block only when set; an unset slot does nothing.
template <typename Block, typename... Args>
void callIfSet(const std::shared_ptr<const Block>& block, const Args&... args) {
  if (block) (*block)(args...);
}

// Compares pointers, so a distinct object with equal contents is not found.
template <typename T>
bool contains(const std::vector<std::shared_ptr<T>>& list, const std::shared_ptr<T>& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Returns the first match in addition order. Events are kept unique by identity only, so two
// events sharing a name can both be added and `eventNamed` finds the earlier one.
template <typename T>
std::shared_ptr<T> firstNamed(const std::vector<std::shared_ptr<T>>& list, std::string_view name) {
  auto it = std::find_if(list.begin(), list.end(), [name](const auto& item) { return item->name() == name; });
  return it == list.end() ? nullptr : *it;
}

}  // namespace

TLKStateMachine::TLKStateMachine(TLKLogger& logger) : logger_(logger) {}

void TLKStateMachine::addState(const std::shared_ptr<TLKState>& state) {
  if (active_) {
    TLK_LOG(logger_, TLKLogLevelError, "Cannot set addState when active");
    return;
  }
  if (!state) {
    // Only a null pointer gets here: its class name and its value both print as "(null)".
    TLK_LOG(logger_, TLKLogLevelError, "Expected a `TLKState` object, instead got a `%@` (%@)", nullptr,
            nullptr);
    return;
  }
  // A second state object carrying an existing name is refused even though it is a different
  // object.
  if (stateNamed(state->name())) {
    TLK_LOG(logger_, TLKLogLevelError, "State with name `%@` already exists", state->name());
    return;
  }
  // The first state added becomes initial only while none is set; a later `setInitialState`
  // replaces it.
  if (!initialState_) initialState_ = state;
  states_.push_back(state);
}

void TLKStateMachine::addStates(const TLKStateList& states) {
  // Each `addState` checks again; this check only saves the loop when already active.
  if (active_) {
    TLK_LOG(logger_, TLKLogLevelError, "Cannot set addStates when active");
    return;
  }
  for (const auto& state : states) addState(state);
}

void TLKStateMachine::addEvent(const std::shared_ptr<TLKEvent>& event) {
  if (active_) {
    TLK_LOG(logger_, TLKLogLevelError, "Cannot set addEvent when active");
    return;
  }
  if (!event) {
    TLK_LOG(logger_, TLKLogLevelError, "Cannot add a `nil` event to the state machine.");
    return;
  }
  // Collects the sources plus the destination; an absent source list adds nothing. If any one is
  // missing, for example an event from A to B where B was never added, the whole event is refused.
  TLKStateList referenced = event->sourceStates().value_or(TLKStateList{});
  if (event->destinationState()) referenced.push_back(event->destinationState());
  for (const auto& state : referenced) {
    if (!hasState(state)) {
      TLK_LOG(logger_, TLKLogLevelError,
              "Cannot add event '%@' to the state machine: the event references a state '%@', which has not "
              "been added to the state machine.",
              event->name(), TLKState::nameOf(state));
      return;
    }
  }
  // The events form an identity set.
  if (!hasEvent(event)) events_.push_back(event);
}

void TLKStateMachine::addEvents(const TLKEventList& events) {
  if (active_) {
    TLK_LOG(logger_, TLKLogLevelError, "Cannot set addEvents when active");
    return;
  }
  for (const auto& event : events) addEvent(event);
}

void TLKStateMachine::setInitialState(std::shared_ptr<TLKState> state) {
  if (active_) {
    TLK_LOG(logger_, TLKLogLevelError, "Cannot set initialState when active");
    return;
  }
  initialState_ = std::move(state);
}

void TLKStateMachine::setCurrentState(std::shared_ptr<TLKState> state) {
  // A null state is refused, so `activate` on a machine with no initial state logs this and leaves
  // the current state unchanged.
  if (!state) {
    TLK_LOG(logger_, TLKLogLevelError, "Cannot assign currentState to `nil`: Expected a `TLKState` object.");
    return;
  }
  // An atomic store, so a lock-free reader sees either the old or the new state.
  currentState_.store(std::move(state));
}

bool TLKStateMachine::hasState(const std::shared_ptr<TLKState>& state) const {
  return contains(states_, state);
}
bool TLKStateMachine::hasEvent(const std::shared_ptr<TLKEvent>& event) const {
  return contains(events_, event);
}

std::shared_ptr<TLKState> TLKStateMachine::stateNamed(std::string_view name) const {
  return firstNamed(states_, name);
}

std::shared_ptr<TLKEvent> TLKStateMachine::eventNamed(std::string_view name) const {
  return firstNamed(events_, name);
}

bool TLKStateMachine::isInState(const std::shared_ptr<TLKState>& state) const {
  if (!state) {
    TLK_LOG(logger_, TLKLogLevelError,
            "Expected a `TLKState` object or `NSString` object specifying the name of a state, instead got a "
            "`%@` (%@)",
            nullptr, nullptr);
    return false;
  }
  // Identity comparison: a state of another machine with the same name is not this one.
  return currentState() == state;
}

bool TLKStateMachine::isInState(std::string_view stateName) const {
  // The name resolves only among this machine's states; an unknown name logs and answers false.
  const auto state = stateNamed(stateName);
  if (!state) {
    TLK_LOG(logger_, TLKLogLevelError, "Cannot find a State named '%@'", stateName);
    return false;
  }
  return isInState(state);
}

bool TLKStateMachine::firesFromCurrentState(const TLKEvent& event) const {
  // An absent source list always passes; an empty list never does. Before activation the current
  // state is null, so any event with a source list fails here.
  return !event.sourceStates() || contains(*event.sourceStates(), currentState());
}

bool TLKStateMachine::canFireEvent(const std::shared_ptr<TLKEvent>& event) const {
  if (!event) {
    TLK_LOG(logger_, TLKLogLevelError, kExpectedEvent, nullptr, nullptr);
    return false;
  }
  // Unlike `fireEvent`, this never activates the machine.
  if (!hasEvent(event)) {
    TLK_LOG(logger_, TLKLogLevelError, kEventNotAdded, event->name());
    return false;
  }
  return firesFromCurrentState(*event);
}

bool TLKStateMachine::canFireEvent(std::string_view eventName) const {
  const auto event = eventNamed(eventName);
  if (!event) {
    TLK_LOG(logger_, TLKLogLevelError, kNoEventNamed, eventName);
    return false;
  }
  return canFireEvent(event);
}

void TLKStateMachine::activate() {
  // The lock is recursive because `fireEvent` calls `activate` while holding it, and callbacks may
  // fire events.
  std::lock_guard lock(lock_);
  // Activating again is allowed: it re-enters the initial state. A machine in B is put back in A,
  // with A's enter callbacks but no exit callbacks for B.
  if (active_) TLK_LOG(logger_, TLKLogLevelInfo, "The state machine has already been activated.");
  active_ = true;
  const auto initial = initialState_;
  const std::shared_ptr<TLKTransition> noTransition;
  // A null transition is passed to the enter callbacks, since no event caused the entry.
  if (initial) callIfSet(initial->willEnterStateBlock(), initial, noTransition);
  setCurrentState(initial);
  if (initial) callIfSet(initial->didEnterStateBlock(), initial, noTransition);
}

bool TLKStateMachine::fireEvent(std::string_view eventName, Dict userInfo, TLKError* error) {
  std::lock_guard lock(lock_);
  // Activation comes before the lookup, as for an event object.
  if (!active_) activate();
  // The lookup comes after activation, so even an unknown name activates the machine.
  const auto event = eventNamed(eventName);
  if (!event) {
    TLK_LOG(logger_, TLKLogLevelError, kNoEventNamed, eventName);
    return false;
  }
  return fireEvent(event, std::move(userInfo), error);
}

bool TLKStateMachine::fireEvent(const std::shared_ptr<TLKEvent>& event, Dict userInfo, TLKError* error) {
  std::lock_guard lock(lock_);
  // Activation happens before the null and membership checks, so a refused firing still activates
  // the machine.
  if (!active_) activate();
  if (!event) {
    TLK_LOG(logger_, TLKLogLevelError, kExpectedEvent, nullptr, nullptr);
    return false;
  }
  // An event left out of this machine may lead to a state the machine does not have.
  if (!hasEvent(event)) {
    TLK_LOG(logger_, TLKLogLevelError, kEventNotAdded, event->name());
    return false;
  }

  // The state is captured before shouldFire runs, so a change made during that callback can be
  // detected below.
  auto current = currentState();
  // Called only after `firesFromCurrentState` has failed, which requires a present source list, so
  // the dereference has a list to read. The sources are joined by ", ", e.g. "A, B".
  const auto refuseFromCurrentState = [&] {
    if (error) {
      std::string sources;
      for (const auto& state : *event->sourceStates()) {
        if (!sources.empty()) sources += ", ";
        sources += state->name();
      }
      *error = {TLKErrorDomain, TLKStateMachineInvalidTransitionError,
                "The event cannot be fired from the current state.",
                format("An attempt was made to fire the '%@' event while in the '%@' state, but the event "
                       "can only be fired from the following states: %@",
                       event->name(), TLKState::nameOf(currentState()), sources)};
    }
    return false;
  };
  if (!firesFromCurrentState(*event)) return refuseFromCurrentState();

  // The transition is built before shouldFire so that callback sees its source state and userInfo.
  auto transition = TLKTransition::transitionForEvent(event, current, this, std::move(userInfo));
  // A false answer ends the firing with code 1001; no will, did or state callback runs.
  if (const auto shouldFire = event->shouldFireEventBlock();
      shouldFire && !(*shouldFire)(event, transition)) {
    if (error) {
      *error = {
          TLKErrorDomain, TLKStateMachineTransitionDeclinedError, "The event declined to be fired.",
          format(
              "An attempt to fire the '%@' event was declined because `shouldFireEventBlock` returned `NO`.",
              event->name())};
    }
    return false;
  }
  // The check may have fired another event meanwhile: go on from where that left the machine, or
  // refuse when this event no longer fires from there.
  if (currentState() != current) {
    if (!firesFromCurrentState(*event)) return refuseFromCurrentState();
    current = currentState();
    // `userInfo` was moved into the first transition, so the rebuilt one copies it from there.
    transition = TLKTransition::transitionForEvent(event, current, this, transition->userInfo());
  }

  const auto& destination = event->destinationState();
  TLK_LOG(logger_, TLKLogLevelInfo, "stateMachine fire event: %@ in state:%@ transit to state:%@",
          event->name(), TLKState::nameOf(current), TLKState::nameOf(destination));
  callIfSet(event->willFireEventBlock(), event, transition);
  // With no destination, or a destination equal to the current state, only the current state's
  // infoChange callback runs; the current state, the exit and enter callbacks and the state change
  // block are left alone. An event from A to A thus calls only A's infoChange.
  if (!destination || destination == current) {
    if (current) callIfSet(current->infoChangeBlock(), current, transition);
  } else {
    // The order is: old state's willExit, new state's willEnter, store, state change block, old
    // state's didExit, new state's didEnter. A null current state, possible after activating
    // without an initial state, skips the exit callbacks.
    if (current) callIfSet(current->willExitStateBlock(), current, transition);
    callIfSet(destination->willEnterStateBlock(), destination, transition);
    setCurrentState(destination);
    callIfSet(stateChangeBlock(), transition);
    if (current) callIfSet(current->didExitStateBlock(), current, transition);
    callIfSet(destination->didEnterStateBlock(), destination, transition);
  }
  // didFire runs on both branches, after every state callback.
  callIfSet(event->didFireEventBlock(), event, transition);
  return true;
}

std::string TLKStateMachine::description() const {
  const auto current = currentState();
  // Only a present name gets quotes.
  const std::optional<std::string> currentText =
      current ? std::optional<std::string>(format("'%@'", current->name())) : std::nullopt;
  return format("<%@:%p %ld States, %ld Events. currentState=%@, initialState='%@', isActive=%@>",
                "TLKStateMachine", static_cast<const void*>(this), states_.size(), events_.size(),
                currentText, TLKState::nameOf(initialState_), isActive() ? "YES" : "NO");
}

std::string TLKStateMachine::dotDescription() const {
  std::string dot = "digraph StateMachine {\n";
  // An invisible unnamed node with an edge to the initial state marks the start.
  if (initialState_) {
    dot += format("  \"\" [style=\"invis\"]; \"\" -> \"%@\" [dir=both, arrowtail=dot]; // Initial State\n",
                  initialState_->name());
  }
  if (const auto current = currentState())
    dot += format("  \"%@\" [style=bold]; // Current State\n", current->name());
  for (const auto& event : events_) {
    // Events that fire from any state have no source list and are left out of the graph.
    if (!event->sourceStates()) continue;
    for (const auto& source : *event->sourceStates()) {
      // An event without a destination keeps the state: draw it as a loop rather than an edge to nowhere.
      const auto& destination = event->destinationState() ? event->destinationState() : source;
      dot += format("  \"%@\" -> \"%@\" [label=\"%@\", fontname=\"Menlo Italic\", fontsize=9];\n",
                    source->name(), destination->name(), event->name());
    }
  }
  // Closes the digraph; with no events the graph holds only the initial and current state markers.
  dot += "}";
  return dot;
}

}  // namespace tlk
