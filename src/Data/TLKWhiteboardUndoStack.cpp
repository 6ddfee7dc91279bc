// The shared undo and redo stacks: what enters them, what falls off, and which entry an undo or
// redo takes.
#include "Data/TLKWhiteboard.h"
#include "Data/TLKWhiteboardCommand.h"
#include "Runtime/Dict.h"
#include "Transport/TLKLog.h"

namespace tlk {

// Only the pair-matching branch can return a command: the opening half that was linked or
// cancelled. A plain push, a rejected command or an unmatched closing half all return null. The
// two early returns leave canUndo_ as it was.
TLKWhiteboard::CommandPtr TLKWhiteboard::pushCommandToStack(const CommandPtr& command) {
  if (!command) {
    TLK_LOG(logger_, TLKLogLevelWarning, "wb: can not push nil command to the stack");
    return nullptr;
  }
  // An undoable() of 0 is turned away here. A command that is one half of a pair is expected to
  // carry 2, which both halves are checked for below.
  if (command->undoable() == 0) {
    TLK_LOG(logger_, TLKLogLevelWarning, "wb: dont need push command to the stack which cannot undo");
    return nullptr;
  }
  CommandPtr result;
  if (dict::find(command->dict(), "pts")) {
    // The closing half of a pair: linked to its opening half, never stacked itself.
    if (command->undoable() != 2) {
      TLK_LOG(logger_, TLKLogLevelWarning,
              "wb: command with pairedTimestamp's undable is not 2, it's abnormal");
    }
    // The search runs from the newest entry back, so if several entries share this uid and
    // timestamp, the most recent one is matched.
    const int64_t pts = command->pairedTimestamp(), uid = command->uid();
    auto it = commands_.rbegin();
    while (it != commands_.rend() && !((*it)->uid() == uid && (*it)->timestamp() == pts)) ++it;
    if (it == commands_.rend()) {
      TLK_LOG(logger_, TLKLogLevelWarning,
              "wb: command with pairedTimestamp's can not found paired command, %@", describe(*command));
    } else if ((*it)->undoable() != 2) {
      TLK_LOG(logger_, TLKLogLevelWarning, "wb: command found to paired but it's not need pair, %@",
              describe(**it));
    } else if (command->eoe() == -1) {
      result = *it;
      TLK_LOG(logger_, TLKLogLevelInfo, "wb: command found to paired and canceled because eoe = -1, %@",
              describe(*result));
      // std::next(it).base() turns the reverse iterator into a forward one at the same element.
      // Plain it.base() would point one past it and erase the wrong entry.
      commands_.erase(std::next(it).base());
    } else {
      result = *it;
      // The stack keeps a single entry for the pair, and the closing half is attached to it
      // through pairedCommand.
      result->pairedCommand = command;
    }
  } else {
    // A new command ends the redo history, so the redo stack is emptied and canRedo_ cleared.
    commands_.push_back(command);
    canRedo_ = false;
    redoCommands_.clear();
    // Only an undo (or a replaced list) leaves versions undone; otherwise there is nothing to scan for.
    const size_t removed = mayHoldUndone_ ? elements_.removeIf([](const TLKWhiteboardElement& e) {
      return e.status == TLKWhiteboardElementStatusUndone;
    })
                                          : 0;
    mayHoldUndone_ = false;
    if (removed > 0) {
      TLK_LOG(logger_, TLKLogLevelInfo,
              "wb: remove %d elements of status is Undo after remove redoCommands when new command come",
              static_cast<int>(removed));
    }
    // Only one entry is dropped per push. For example, with maxUndoSteps_ at 50, the 51st push
    // drops the first entry. A stack already above the limit shrinks by one per push.
    if (static_cast<int64_t>(commands_.size()) > maxUndoSteps_) discardOldest();
  }
  // This is recomputed on every path that gets past the checks, including the cancel branch, whose
  // erase may empty the stack.
  canUndo_ = !commands_.empty();
  return result;
}

// Callers must ensure commands_ is not empty; pushCommandToStack only calls this when the size is
// over the limit. Only Edit and Erase commands retire element versions; any other command just
// leaves the stack.
void TLKWhiteboard::discardOldest() {
  const CommandPtr oldest = commands_.front();
  commands_.erase(commands_.begin());
  const bool edit = oldest->command() == TLKWhiteboardCommandTypeEdit;
  if (!edit && oldest->command() != TLKWhiteboardCommandTypeErase) return;
  // Versions it superseded or erased can never come back now.
  const int32_t retired = edit ? TLKWhiteboardElementStatusEdited : TLKWhiteboardElementStatusDeleted;
  int edited = 0, erased = 0;
  // A missing id list counts as empty. For each reference, only the version of that element with
  // the referenced timestamp is looked at. It is removed when its status is the retired one
  // (Edited for an edit, Deleted for an erase); any other status keeps it and logs a warning.
  for (const auto& ref : TLKReadEids(oldest->dict()).value_or(std::vector<TLKWhiteboardVersionRef>{})) {
    bool kept = false;
    const size_t removed = elements_.removeIf(ref.euid, ref.eid, [&](const TLKWhiteboardElement& e) {
      if (e.timestamp != ref.ts) return false;
      if (e.status == retired) return true;
      kept = true;
      return false;
    });
    (edit ? edited : erased) += static_cast<int>(removed);
    if (!kept) continue;
    if (edit) {
      TLK_LOG(logger_, TLKLogLevelWarning,
              "wb: discard editing command but relative element is not edited status, %@", describe(*oldest));
    } else {
      TLK_LOG(logger_, TLKLogLevelWarning,
              "wb: discard erase command but relative element is not deleted status, %@", describe(*oldest));
    }
  }
  TLK_LOG(logger_, TLKLogLevelInfo,
          "wb: discard command over maxUndoSteps with relative element edited:%d erased:%d", edited, erased);
}

// Undo takes from commands_ and redo from redoCommands_. Neither pop moves the entry to the other
// stack.
TLKWhiteboard::CommandPtr TLKWhiteboard::popCommandFromStack(const TLKWhiteboardCommand* undoCommand) {
  return popFrom(commands_, canUndo_, undoCommand, false);
}

TLKWhiteboard::CommandPtr TLKWhiteboard::popCommandFromRedoStack(const TLKWhiteboardCommand* redoCommand) {
  return popFrom(redoCommands_, canRedo_, redoCommand, true);
}

// When named carries both cts and cuid, they must identify the top entry or one just below it.
// When they match the top, or when named is null or lacks them, the top is popped. flag is cleared
// once the stack runs empty.
TLKWhiteboard::CommandPtr TLKWhiteboard::popFrom(std::vector<CommandPtr>& stack, bool& flag,
                                                 const TLKWhiteboardCommand* named, bool redo) {
  if (stack.empty()) {
    if (redo) {
      TLK_LOG(logger_, TLKLogLevelWarning, "wb: redo commands stack is empty while pop");
    } else {
      TLK_LOG(logger_, TLKLogLevelWarning, "wb: commands stack is empty while pop");
    }
    // An empty stack also clears the flag, so canUndo_ or canRedo_ stays in step with the stack.
    flag = false;
    return nullptr;
  }
  const auto cts = named ? dict::getInt64(named->dict(), wbkey::kCts) : std::nullopt;
  const auto cuid = named ? dict::getInt64(named->dict(), wbkey::kCuid) : std::nullopt;
  // Worked example: stack [A, B, C, D] with D on top, and named pointing at B. Depth 2 checks C,
  // depth 3 finds B, B is erased and returned, and [A, C, D] remains.
  if (named && cts && cuid) {
    const CommandPtr& top = stack.back();
    if (top->timestamp() != *cts || top->uid() != *cuid) {
      if (redo) {
        TLK_LOG(logger_, TLKLogLevelWarning,
                "wb: the timestamp:%lld uid:%lld of the command on the top of redo stack not equal to the "
                "redo.cts:%lld cuit:%lld",
                top->timestamp(), top->uid(), *cts, *cuid);
      } else {
        TLK_LOG(logger_, TLKLogLevelWarning,
                "wb: the timestamp:%lld uid:%lld of the command on the top of stack not equal to the "
                "undo.cts:%lld "
                "cuit:%lld",
                top->timestamp(), top->uid(), *cts, *cuid);
      }
      // Members may have seen the last few commands in another order: look a little deeper.
      constexpr size_t kSearchDepth = 4;
      // The depth is capped by the stack size too, so a two-entry stack checks only depth 2.
      for (size_t depth = 2; depth <= kSearchDepth && depth <= stack.size(); ++depth) {
        const auto at = stack.end() - static_cast<std::ptrdiff_t>(depth);
        if ((*at)->timestamp() != *cts || (*at)->uid() != *cuid) continue;
        CommandPtr found = *at;
        stack.erase(at);
        if (redo) {
          TLK_LOG(logger_, TLKLogLevelWarning,
                  "wb: found command under the top with timestamp equal to the redo.cts and uid");
        } else {
          TLK_LOG(logger_, TLKLogLevelWarning,
                  "wb: found command under the top with timestamp equal to the undo.cts and uid");
        }
        if (stack.empty()) flag = false;
        return found;
      }
      if (redo) {
        TLK_LOG(logger_, TLKLogLevelWarning,
                "wb: can not find redo command to pop after search the top 4 command on the redo stack");
      } else {
        TLK_LOG(logger_, TLKLogLevelWarning,
                "wb: can not find command to pop after search the top 4 commands on the stack");
      }
      // When no entry matches, nothing is popped and the flag is left unchanged.
      return nullptr;
    }
  } else if (named) {
    if (redo) {
      TLK_LOG(logger_, TLKLogLevelWarning,
              "wb: redoCommand should have cts, the timestamp and cuid of object command");
    } else {
      TLK_LOG(logger_, TLKLogLevelWarning,
              "wb: undoCommand should have cts, the timestamp and cuid of object command");
    }
  }
  CommandPtr top = stack.back();
  stack.pop_back();
  if (stack.empty()) flag = false;
  return top;
}

}  // namespace tlk
