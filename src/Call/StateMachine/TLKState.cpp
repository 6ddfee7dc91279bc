/*
 * Builds TLKState objects through a factory that refuses an empty name, and prints a state as its
 * address and name.
 */
#include "Call/StateMachine/TLKState.h"

namespace tlk {

std::shared_ptr<TLKState> TLKState::stateWithName(std::string name, Dict userInfo, TLKLogger& logger) {
  // An empty name yields null and a log line.
  if (name.empty()) {
    TLK_LOG(logger, TLKLogLevelError, "The `name` cannot be blank.");
    return nullptr;
  }
  return std::make_shared<TLKState>(Token{}, std::move(name), std::move(userInfo));
}

TLKState::TLKState(Token, std::string name, Dict userInfo)
    : name_(std::move(name)), userInfo_(std::move(userInfo)) {}

std::string TLKState::description() const {
  return format("<%@:%p '%@'>", "TLKState", static_cast<const void*>(this), name_);
}

}  // namespace tlk
