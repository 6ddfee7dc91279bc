#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Call/StateMachine/TLKBlockSlot.h"
#include "Runtime/Dict.h"
#include "Transport/TLKLog.h"

namespace tlk {

class TLKState;
class TLKTransition;

// Called with (this state, the transition); the transition is null when the machine enters its
// initial state on activation.
using TLKStateBlock = std::function<void(const std::shared_ptr<TLKState>& state,
                                         const std::shared_ptr<TLKTransition>& transition)>;

// One named state of a TLKStateMachine. Machines compare states by identity, never by name.
class TLKState {
  // Keeps construction to the factory; `explicit` stops a bare `{}` from standing in for it.
  struct Token {
    explicit Token() = default;
  };

 public:
  // Null (and a log line) when `name` is empty. A null `userInfo` means none.
  static std::shared_ptr<TLKState> stateWithName(std::string name, Dict userInfo = Dict(),
                                                 TLKLogger& logger = TLKLogger::shared());

  TLKState(Token, std::string name, Dict userInfo);
  TLKState(const TLKState&) = delete;
  TLKState& operator=(const TLKState&) = delete;

  const std::string& name() const { return name_; }
  // The name for log texts; a null state prints as "(null)".
  static std::optional<std::string_view> nameOf(const std::shared_ptr<TLKState>& state) {
    return state ? std::optional<std::string_view>(state->name_) : std::nullopt;
  }
  // The owner's data; the machine never reads it.
  const Dict& userInfo() const { return userInfo_; }

  // Callbacks may be set at any time, also while the machine runs. Getters return null when unset.
  std::shared_ptr<const TLKStateBlock> willEnterStateBlock() const { return willEnter_.get(); }
  std::shared_ptr<const TLKStateBlock> didEnterStateBlock() const { return didEnter_.get(); }
  std::shared_ptr<const TLKStateBlock> willExitStateBlock() const { return willExit_.get(); }
  std::shared_ptr<const TLKStateBlock> didExitStateBlock() const { return didExit_.get(); }
  // Called instead of the exit and enter callbacks when a firing leaves the machine in this state.
  std::shared_ptr<const TLKStateBlock> infoChangeBlock() const { return infoChange_.get(); }
  void setWillEnterStateBlock(TLKStateBlock block) { willEnter_.set(std::move(block)); }
  void setDidEnterStateBlock(TLKStateBlock block) { didEnter_.set(std::move(block)); }
  void setWillExitStateBlock(TLKStateBlock block) { willExit_.set(std::move(block)); }
  void setDidExitStateBlock(TLKStateBlock block) { didExit_.set(std::move(block)); }
  void setInfoChangeBlock(TLKStateBlock block) { infoChange_.set(std::move(block)); }

  // "<TLKState:0x… 'name'>"
  std::string description() const;

 private:
  const std::string name_;
  const Dict userInfo_;
  TLKBlockSlot<TLKStateBlock> willEnter_, didEnter_, willExit_, didExit_, infoChange_;
};

}  // namespace tlk
