// Undo and redo flip the statuses of the versions a command produced and superseded; nothing is
// deleted here.
#include "Data/TLKWhiteboard.h"
#include "Data/TLKWhiteboardCommand.h"
#include "Data/TLKWhiteboardCommandBuilder.h"
#include "Data/TLKWhiteboardDisplay.h"
#include "Runtime/Dict.h"
#include "Runtime/Runtime.h"
#include "Transport/TLKLog.h"

namespace tlk {

namespace {

using Refs = std::vector<TLKWhiteboardVersionRef>;
constexpr int32_t kNormal = TLKWhiteboardElementStatusNormal;
constexpr int32_t kCreating = TLKWhiteboardElementStatusCreating;
constexpr int32_t kEditing = TLKWhiteboardElementStatusEditing;
constexpr int32_t kDeleted = TLKWhiteboardElementStatusDeleted;
constexpr int32_t kEdited = TLKWhiteboardElementStatusEdited;
constexpr int32_t kUndone = TLKWhiteboardElementStatusUndone;

}  // namespace

// Returns the newest version with that uid and eid whose timestamp is ts, which is the version the
// command at ts produced, in any status.
TLKWhiteboardElement* TLKWhiteboard::findProduced(int64_t uid, int32_t eid, int64_t ts) const {
  return elements_.lastMatching(uid, eid, [ts](const TLKWhiteboardElement& e) { return e.timestamp == ts; });
}

TLKWhiteboard::CommandPtr TLKWhiteboard::performUndo(const TLKWhiteboardCommand* undoCommand) {
  // Returns null when there is nothing to undo; the undone command moves onto the redo stack.
  CommandPtr c = popCommandFromStack(undoCommand);
  if (!c) return nullptr;
  redoCommands_.push_back(c);
  canRedo_ = true;
  mayHoldUndone_ = true;
  ui::Rect dirty = ui::Rect::null();
  // Statuses are flipped first while the touched rects are unioned, so the cache is redrawn once.
  applyUndo(*c, dirty);
  display_->redrawCacheForDirtyRect(dirty);
  display_->drawCell();
  display_->updatePopMenu();
  return c;
}

TLKWhiteboard::CommandPtr TLKWhiteboard::performRedo(const TLKWhiteboardCommand* redoCommand) {
  CommandPtr c = popCommandFromRedoStack(redoCommand);
  if (!c) return nullptr;
  // Straight back on the stack: nothing is discarded by a redo.
  commands_.push_back(c);
  canUndo_ = true;
  ui::Rect dirty = ui::Rect::null();
  applyRedo(*c, dirty);
  display_->redrawCacheForDirtyRect(dirty);
  display_->drawCell();
  return c;
}

bool TLKWhiteboard::undo() {
  const CommandPtr c = performUndo(nullptr);
  if (!c) return false;
  // The undo goes out naming the undone command by its author and timestamp; its stamp comes from
  // the clock directly, so lastLocalTs_ does not advance.
  sendCommand(
      TLKWhiteboardCommandBuilder{runtime_.clock().wallMs(), wbid_, uid_}.undo(c->uid(), c->timestamp()));
  return true;
}

bool TLKWhiteboard::redo() {
  const CommandPtr c = performRedo(nullptr);
  if (!c) return false;
  sendCommand(
      TLKWhiteboardCommandBuilder{runtime_.clock().wallMs(), wbid_, uid_}.redo(c->uid(), c->timestamp()));
  return true;
}

void TLKWhiteboard::reset() {
  // The reset clears both stacks and all elements locally, then tells the others.
  performReset();
  sendCommand(TLKWhiteboardCommandBuilder{runtime_.clock().wallMs(), wbid_, uid_}.reset());
}

void TLKWhiteboard::performReset() {
  commands_.clear();
  redoCommands_.clear();
  elements_.clear();
  mySelectedElements_.clear();
  display_->redrawAll();
  display_->drawCell();
}

// --- The status table ---

void TLKWhiteboard::applyUndo(const TLKWhiteboardCommand& c, ui::Rect& dirty) {
  // A command without eids is only logged; create and erase then change nothing, and most edit
  // kinds change nothing either.
  const Refs eids = TLKReadEids(c.dict()).value_or(Refs{});
  if (eids.empty()) {
    TLK_LOG(logger_, TLKLogLevelWarning, "wb: command to undo with eids.count = 0, %@", describe(c));
  }
  switch (c.command()) {
    case TLKWhiteboardCommandTypeCreate:
      for (const auto& ref : eids) undoCreateEntry(c, ref, dirty);
      return;
    case TLKWhiteboardCommandTypeEdit:
      return flipEdit(c, eids, true, dirty);
    case TLKWhiteboardCommandTypeErase:
      return flipErase(eids, true, dirty);
    default:
      return;
  }
}

void TLKWhiteboard::applyRedo(const TLKWhiteboardCommand& c, ui::Rect& dirty) {
  const Refs eids = TLKReadEids(c.dict()).value_or(Refs{});
  switch (c.command()) {
    case TLKWhiteboardCommandTypeCreate:
      for (const auto& ref : eids) redoCreateEntry(c, ref, dirty);
      return;
    case TLKWhiteboardCommandTypeEdit:
      return flipEdit(c, eids, false, dirty);
    case TLKWhiteboardCommandTypeErase:
      return flipErase(eids, false, dirty);
    default:
      return;
  }
}

TLKWhiteboardElement* TLKWhiteboard::scanVersion(int64_t uid, int32_t eid, int64_t ts,
                                                 std::initializer_list<int32_t> wanted,
                                                 const char* wrongStatusText) {
  // The newest version of that timestamp in a wanted status; the others on the way are reported.
  // Usually one version carries the timestamp, and then list order does not matter.
  TLKWhiteboardElement* only = nullptr;
  // The first pass counts the versions with the timestamp and keeps the first one.
  int withTs = 0;
  for (TLKWhiteboardElement* e : elements_.candidatesOf(uid, eid)) {
    if (e->timestamp == ts && withTs++ == 0) only = e;
  }
  if (withTs == 0) return nullptr;
  // With a single version, it is returned only when its status is wanted; otherwise its status is
  // logged.
  if (withTs == 1) {
    for (int32_t s : wanted) {
      if (only->status == s) return only;
    }
    TLK_LOG(logger_, TLKLogLevelWarning, wrongStatusText, eid, uid, only->status);
    return nullptr;
  }
  // When several versions share the timestamp, the newest in a wanted status wins, and each newer
  // one in another status is logged first.
  const auto versions = elements_.versionsOf(uid, eid);
  for (auto it = versions.rbegin(); it != versions.rend(); ++it) {
    TLKWhiteboardElement& e = **it;
    if (e.timestamp != ts) continue;
    for (int32_t s : wanted) {
      if (e.status == s) return &e;
    }
    TLK_LOG(logger_, TLKLogLevelWarning, wrongStatusText, eid, uid, e.status);
  }
  return nullptr;
}

// A settled version stops being typed into locally. A version still being created or edited is
// deselected and loses its changing marks. If it is the local user's active element, typing ends
// and the selection is cleared.
void TLKWhiteboard::undoActiveVersion(TLKWhiteboardElement& e, ui::Rect& dirty) {
  dirty = dirty.unionWith(e.rectWithOffset());
  if (e.status == kNormal) {
    leaveLocalTyping(e);
  } else {
    deselect(e);
    if (myActiveElement_.get() == &e) {
      // The local user was drawing or typing it.
      if (e.isFirstResponder && !textInputView_.firstResponder) {
        TLK_LOG(logger_, TLKLogLevelWarning,
                "wb: incorrect firstResponder status of element while textInputView is not firstResponder");
      }
      endTypingIfTyped(e);
      // textViewDidChange and endTextInput see this flag and stop typing without committing
      // anything.
      hasTextBeUndo_ = true;
      myActiveElement_.reset();
      for (const auto& s : mySelectedElements_) s->setSelected(false);
      mySelectedElements_.clear();
      e.setChangingBySelf(false);
    }
    e.setChangingByOthers(false);
  }
  e.status = kUndone;
}

void TLKWhiteboard::undoCreateEntry(const TLKWhiteboardCommand& c, const TLKWhiteboardVersionRef& ref,
                                    ui::Rect& dirty) {
  // Create refs have no previous version, so a nonzero ts is only logged; the search uses the
  // command's own timestamp.
  if (ref.ts != 0) {
    TLK_LOG(logger_, TLKLogLevelWarning, "wb: target elements in create command tts should be 0, but is %lld",
            ref.ts);
  }
  TLKWhiteboardElement* current =
      scanVersion(ref.euid, ref.eid, c.timestamp(), {kNormal, kCreating, kEditing},
                  "wb: element eid:%d uid:%lld status:%d incorrect while undo create command");
  if (!current) {
    TLK_LOG(logger_, TLKLogLevelWarning, "wb: element eid:%d uid:%lld not found while undo create command",
            ref.eid, ref.euid);
    return;
  }
  undoActiveVersion(*current, dirty);
}

void TLKWhiteboard::redoCreateEntry(const TLKWhiteboardCommand& c, const TLKWhiteboardVersionRef& ref,
                                    ui::Rect& dirty) {
  TLKWhiteboardElement* current =
      scanVersion(ref.euid, ref.eid, c.timestamp(), {kUndone},
                  "wb: element eid:%d uid:%lld status:%d incorrect while redo create command");
  // A redo that finds nothing is skipped without a log.
  if (!current) return;
  current->status = kNormal;
  dirty = dirty.unionWith(current->rectWithOffset());
}

void TLKWhiteboard::flipEdit(const TLKWhiteboardCommand& c, const Refs& eids, bool undo, ui::Rect& dirty) {
  // The touch value picks how an edit is reversed; a missing or unknown touch flips nothing.
  const std::string touch = dict::getString(c.dict(), wbkey::kTouch).value_or("");
  if (touch == wbtouch::kLock || touch == wbtouch::kUnlock)
    return flipLock(touch == wbtouch::kLock, eids, undo, dirty);
  if (touch == wbtouch::kCombine) return flipCombine(c, eids, undo, dirty);
  if (touch == wbtouch::kDecombine) return flipDecombine(c, eids, undo, dirty);
  if (touch == wbtouch::kPaste) return flipPaste(c, eids, undo, dirty);
  if (touch == wbtouch::kBegan || touch == wbtouch::kToFront || touch == wbtouch::kToBack ||
      touch == wbtouch::kRotate) {
    for (const auto& ref : eids) {
      if (undo) {
        // Undo hides the new version and then returns the previous one from edited to normal, and
        // redo does the same steps in reverse.
        undoNewVersion(ref.euid, ref.eid, c.timestamp(), dirty);
        setPrevious(ref, kEdited, kNormal, true, dirty);
      } else {
        setPrevious(ref, kNormal, kEdited, false, dirty);
        redoNewVersion(ref.euid, ref.eid, c.timestamp(), dirty);
      }
    }
  }
}

void TLKWhiteboard::undoNewVersion(int64_t uid, int32_t eid, int64_t ts, ui::Rect& dirty) {
  TLKWhiteboardElement* current =
      scanVersion(uid, eid, ts, {kNormal, kEditing, kCreating},
                  "wb: element eid:%d uid:%lld status:%d incorrect while undo edit command");
  if (!current) {
    TLK_LOG(logger_, TLKLogLevelWarning,
            "wb: current element eid:%d uid:%lld not found while undo edit command", eid, uid);
    return;
  }
  undoActiveVersion(*current, dirty);
}

void TLKWhiteboard::redoNewVersion(int64_t uid, int32_t eid, int64_t ts, ui::Rect& dirty) {
  TLKWhiteboardElement* current = scanVersion(
      uid, eid, ts, {kUndone}, "wb: element eid:%d uid:%lld status:%d incorrect while redo edit command");
  if (!current) {
    TLK_LOG(logger_, TLKLogLevelWarning,
            "wb: current element eid:%d uid:%lld not found while redo edit command", eid, uid);
    return;
  }
  current->status = kNormal;
  dirty = dirty.unionWith(current->rectWithOffset());
}

// Moves the version named by ref, the one the edit replaced, from one status to another and
// returns it; returns null when no version of that timestamp is in the from status.
TLKWhiteboardElement* TLKWhiteboard::setPrevious(const TLKWhiteboardVersionRef& ref, int32_t from, int32_t to,
                                                 bool undo, ui::Rect& dirty) {
  TLKWhiteboardElement* previous =
      scanVersion(ref.euid, ref.eid, ref.ts, {from},
                  undo ? "wb: element eid:%d uid:%lld status:%d incorrect while undo edit command"
                       : "wb: element eid:%d uid:%lld status:%d incorrect while redo edit command");
  if (!previous) {
    TLK_LOG(logger_, TLKLogLevelWarning,
            "wb: previous element eid:%d uid:%lld not found while %s edit command", ref.eid, ref.euid,
            undo ? "undo" : "redo");
    return nullptr;
  }
  previous->status = to;
  dirty = dirty.unionWith(previous->rectWithOffset());
  return previous;
}

void TLKWhiteboard::flipLock(bool lockCommand, const Refs& eids, bool undo, ui::Rect& dirty) {
  // Undo of a lock and redo of an unlock unlock; the other two lock.
  const bool unlocking = lockCommand == undo;
  for (const auto& ref : eids) {
    TLKWhiteboardElement* e = versionOf(ref);
    bool applies = false;
    if (e) {
      // Unlocking needs a locked element; redoing a lock needs an unlocked one, and undoing an
      // unlock needs a normal status.
      applies = unlocking ? e->lockStatus == 1 : (lockCommand ? e->lockStatus == 0 : e->status == kNormal);
      if (!applies) {
        TLK_LOG(logger_, TLKLogLevelWarning,
                "wb: element eid:%d uid:%lld status:%d incorrect while %s lock/unlock command", ref.eid,
                ref.euid, e->lockStatus, undo ? "undo" : "redo");
      }
    }
    // A missing element and a mismatched one are both skipped after the not-found warning.
    if (!applies) {
      TLK_LOG(logger_, TLKLogLevelWarning,
              "wb: previous element eid:%d uid:%lld not found while %s lock/unlock command", ref.eid,
              ref.euid, undo ? "undo" : "redo");
      continue;
    }
    e->lockStatus = unlocking ? 0 : 1;
    dirty = dirty.unionWith(e->rectWithOffset());
  }
}

void TLKWhiteboard::flipCombine(const TLKWhiteboardCommand& c, const Refs& eids, bool undo, ui::Rect& dirty) {
  // The combined group carries the command's own uid, eid and timestamp: undo hides it and returns
  // its members from edited to normal, and redo does the reverse.
  TLKWhiteboardElement* group =
      scanVersion(c.uid(), c.eid(), c.timestamp(), {undo ? kNormal : kUndone},
                  undo ? "wb: element eid:%d uid:%lld status:%d incorrect while undo edit combine command"
                       : "wb: element eid:%d uid:%lld status:%d incorrect while redo edit combine command");
  if (!group) {
    TLK_LOG(logger_, TLKLogLevelWarning,
            "wb: current element eid:%d uid:%lld not found while %s edit combine command", c.eid(), c.uid(),
            undo ? "undo" : "redo");
  } else {
    dirty = dirty.unionWith(group->rectWithOffset());
    group->status = undo ? kUndone : kNormal;
    if (undo) deselect(*group);
  }
  for (const auto& ref : eids)
    setPrevious(ref, undo ? kEdited : kNormal, undo ? kNormal : kEdited, undo, dirty);
}

void TLKWhiteboard::flipDecombine(const TLKWhiteboardCommand& c, const Refs& eids, bool undo,
                                  ui::Rect& dirty) {
  for (const auto& ref : eids) {
    TLKWhiteboardElement* group =
        setPrevious(ref, undo ? kEdited : kNormal, undo ? kNormal : kEdited, undo, dirty);
    if (!group) continue;
    if (group->type != TLKWhiteboardElementTypeCombination) {
      TLK_LOG(logger_, TLKLogLevelWarning, "wb: %s decombine command but the element is not combination type",
              undo ? "undo" : "redo");
      continue;
    }
    if (!group->subElements) continue;
    for (const auto& member : *group->subElements) {
      // Each member's copy is the version stamped with the decombine's time.
      TLKWhiteboardElement* copy = findProduced(member->uid, member->eid, c.timestamp());
      if (!copy || copy->status != (undo ? kNormal : kUndone)) {
        TLK_LOG(logger_, TLKLogLevelWarning, "wb: %s decombine command but the element status is not correct",
                undo ? "undo" : "redo");
        continue;
      }
      copy->status = undo ? kUndone : kNormal;
      if (undo) deselect(*copy);
      dirty = dirty.unionWith(copy->rectWithOffset());
    }
  }
}

void TLKWhiteboard::flipPaste(const TLKWhiteboardCommand& c, const Refs& eids, bool undo, ui::Rect& dirty) {
  for (size_t k = 0; k < eids.size(); ++k) {
    // Pasted elements take eids derived from the command's eid and their index, so eids serves
    // only for its count.
    const int32_t eid = TLKPastedEid(c.eid(), k);
    if (!undo) {
      redoNewVersion(c.uid(), eid, c.timestamp(), dirty);
      continue;
    }
    TLKWhiteboardElement* copy =
        scanVersion(c.uid(), eid, c.timestamp(), {kNormal},
                    "wb: element eid:%d uid:%lld status:%d incorrect while undo edit command");
    if (!copy) {
      TLK_LOG(logger_, TLKLogLevelWarning,
              "wb: current element eid:%d uid:%lld not found while undo edit command", eid, c.uid());
      continue;
    }
    dirty = dirty.unionWith(copy->rectWithOffset());
    copy->status = kUndone;
    leaveLocalTyping(*copy);
  }
}

void TLKWhiteboard::flipErase(const Refs& eids, bool undo, ui::Rect& dirty) {
  // Undo restores deleted versions to normal, and redo deletes normal ones again.
  const int32_t from = undo ? kDeleted : kNormal;
  for (const auto& ref : eids) {
    // Any timestamp: the erased version is the one in that status, however many versions exist.
    TLKWhiteboardElement* e = elements_.lastMatching(
        ref.euid, ref.eid, [from](const TLKWhiteboardElement& e) { return e.status == from; });
    if (!e) {
      // An element not found in the list is looked up in the local selection, and the last match
      // there wins.
      for (const auto& s : mySelectedElements_) {
        if (s->uid == ref.euid && s->eid == ref.eid && s->status == from) e = s.get();
      }
    }
    if (!e) {
      TLK_LOG(logger_, TLKLogLevelWarning, "wb: element eid:%d uid:%lld not found while %s erase command",
              ref.eid, ref.euid, undo ? "undo" : "redo");
      continue;
    }
    e->status = undo ? kNormal : kDeleted;
    dirty = dirty.unionWith(e->rectWithOffset());
  }
}

}  // namespace tlk
