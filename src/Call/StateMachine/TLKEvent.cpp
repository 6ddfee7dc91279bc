/*
 * Builds TLKEvent objects through a factory that refuses an empty name, and renders an event as a
 * log text that lists its source states.
 */
#include "Call/StateMachine/TLKEvent.h"

namespace tlk {

std::shared_ptr<TLKEvent> TLKEvent::eventWithName(std::string name, std::optional<TLKStateList> sourceStates,
                                                  std::shared_ptr<TLKState> destination, TLKLogger& logger) {
  // No object is made for an empty name: the caller gets null after the log line.
  if (name.empty()) {
    TLK_LOG(logger, TLKLogLevelError, "The event name cannot be blank.");
    return nullptr;
  }
  return std::make_shared<TLKEvent>(Token{}, std::move(name), std::move(sourceStates),
                                    std::move(destination));
}

TLKEvent::TLKEvent(Token, std::string name, std::optional<TLKStateList> sourceStates,
                   std::shared_ptr<TLKState> destination)
    : name_(std::move(name)),
      sourceStates_(std::move(sourceStates)),
      destinationState_(std::move(destination)) {}

std::string TLKEvent::description() const {
  std::string sources;
  // An absent list and an empty list both print as "any state".
  if (!sourceStates_ || sourceStates_->empty()) {
    sources = "any state";
  } else {
    const size_t count = sourceStates_->size();
    for (size_t i = 0; i < count; ++i) {
      // With three sources A, B, C the separators are ", " then " and " then "", giving 'A', 'B'
      // and 'C'; one source gets none.
      const char* separator = i + 2 < count ? ", " : i + 2 == count ? " and " : "";
      sources += format("'%@'%@", TLKState::nameOf((*sourceStates_)[i]), separator);
    }
  }
  return format("<%@:%p '%@' transitions from %@ to '%@'>", "TLKEvent", static_cast<const void*>(this), name_,
                sources, TLKState::nameOf(destinationState_));
}

}  // namespace tlk
