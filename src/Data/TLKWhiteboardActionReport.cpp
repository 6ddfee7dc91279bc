/*
 * Turns whiteboard commands and local selection changes into action reports for a delegate.
 * classify picks a report type for each command and keeps, in lastTypes_, one progress value per
 * sender uid. The create, scroll and edit rules all read and overwrite that one value, so a stream
 * of pieces yields a start, one continue and an end rather than one report per piece.
 * checkElementSelectOrUnSelect compares each new selection with the one kept in
 * lastSelectElements_. Every report passes through report.
 */
#include "Data/TLKWhiteboardActionReport.h"

#include <algorithm>

#include "Data/TLKWhiteboardCommand.h"
#include "Data/TLKWhiteboardCommandKeys.h"
#include "Data/TLKWhiteboardElement.h"
#include "Runtime/Dict.h"
#include "Transport/TLKLog.h"

namespace tlk {

namespace {

// Creation streams that are counted; the circle is not among them.
bool countsAsStroke(int32_t type) {
  switch (type) {
    case TLKWhiteboardElementTypeDoodle:
    case TLKWhiteboardElementTypeLaserPointer:
    case TLKWhiteboardElementTypeLine:
    case TLKWhiteboardElementTypeRectangle:
    case TLKWhiteboardElementTypeEllipse:
    case TLKWhiteboardElementTypeText:
      return true;
    default:
      return false;
  }
}

// An edit counts as a resize when any object entry of its moved array carries a width or height
// key; entries that are not objects are skipped.
bool hasResizeEntry(const Dict& dict) {
  const Dict* moved = dict::getArray(dict, wbkey::kMoved);
  if (!moved) return false;
  return std::any_of(moved->begin(), moved->end(), [](const Dict& entry) {
    return entry.is_object() && (entry.contains(wbkey::kRw) || entry.contains(wbkey::kRh));
  });
}

// Matches by creator uid and element id only, so two versions of one element count as the same
// element; both pointers must be non-null, which anyMissing checks first.
bool sameElement(const std::shared_ptr<TLKWhiteboardElement>& a,
                 const std::shared_ptr<TLKWhiteboardElement>& b) {
  return a->eid == b->eid && a->uid == b->uid;
}

// Whether some element of `of` has no match in `in`.
bool anyMissing(const std::vector<std::shared_ptr<TLKWhiteboardElement>>& of,
                const std::vector<std::shared_ptr<TLKWhiteboardElement>>& in) {
  return std::any_of(of.begin(), of.end(), [&](const auto& e) {
    return e && std::none_of(in.begin(), in.end(), [&](const auto& f) { return f && sameElement(e, f); });
  });
}

}  // namespace

// A command classified as 0 is not reported; a report carries the target `to` and the sender's
// uid.
void TLKWhiteboardActionReport::handleCommnd(const TLKWhiteboardCommand& command, int64_t to) {
  int32_t elementType = 0;
  const int32_t type = classify(command, elementType);
  if (type == 0) return;
  report({type, elementType, to, command.uid()});
}

void TLKWhiteboardActionReport::handleLocalAction(int32_t type) {
  report(TLKWhiteboardActionReportInfo::create(type));
}

void TLKWhiteboardActionReport::checkElementSelectOrUnSelect(
    const std::vector<std::shared_ptr<TLKWhiteboardElement>>& selected) {
  if (selected.empty() && lastSelectElements_.empty()) return;
  if (selected.empty()) {
    handleLocalAction(kUnselected);
  } else if (lastSelectElements_.empty()) {
    handleLocalAction(kSelected);
  } else {
    if (anyMissing(lastSelectElements_, selected)) handleLocalAction(kUnselected);
    if (anyMissing(selected, lastSelectElements_)) handleLocalAction(kSelected);
  }
  // Stored after reporting, so the next call compares against this selection.
  lastSelectElements_ = selected;
}

int32_t TLKWhiteboardActionReport::classify(const TLKWhiteboardCommand& command, int32_t& elementType) {
  const Dict& d = command.dict();
  const std::string op = dict::getString(d, wbkey::kOp).value_or("");
  // lastTypes_[uid] inserts 0 for a new sender, which each rule reads as no stream under way.
  switch (command.command()) {
    case TLKWhiteboardCommandTypeCreate:
      if (command.etype() == TLKWhiteboardElementTypeImage) return kPicture;
      if (!countsAsStroke(command.etype())) return 0;
      return classifyCreate(command, lastTypes_[command.uid()], elementType);
    case TLKWhiteboardCommandTypeOperation:
      if (op != kTLKWhiteboardOpScrollTo) return 0;
      return classifyScroll(command, lastTypes_[command.uid()]);
    case TLKWhiteboardCommandTypeEdit:
      return classifyEdit(command, lastTypes_[command.uid()]);
    case TLKWhiteboardCommandTypeErase:
      return kErase;
    case TLKWhiteboardCommandTypeUndo:
      return kUndo;
    case TLKWhiteboardCommandTypeRedo:
      return kRedo;
    case TLKWhiteboardCommandTypeReset:
      return kReset;
    case TLKWhiteboardCommandTypeSyncRequest:
      if (op == kTLKWhiteboardOpSyncAll) return kSyncAllRequest;
      return op == kTLKWhiteboardOpSyncData ? kSyncDataRequest : 0;
    case TLKWhiteboardCommandTypeSyncReply:
      if (op == kTLKWhiteboardOpSyncAll) return kSyncAllReply;
      return op == kTLKWhiteboardOpSyncData ? kSyncDataReply : 0;
    default:
      // Whole-board pushes arrive off the main queue and must not touch the last types.
      return 0;
  }
}

int32_t TLKWhiteboardActionReport::classifyCreate(const TLKWhiteboardCommand& command, int32_t& last,
                                                  int32_t& elementType) {
  elementType = command.etype();
  // The first piece of a stream is a start whatever its eoe; later pieces with eoe 0,0,1 give
  // continue, nothing, end.
  if (last == 0) {
    last = kStrokeStart;
    return kStrokeStart;
  }
  switch (command.eoe()) {
    case -1:
      last = 0;
      return kStrokeCancel;
    case 1:
      last = 0;
      return kStrokeEnd;
    case 0:
      if (last == kStrokeContinue) return 0;
      last = kStrokeContinue;
      return kStrokeContinue;
    // An eoe outside -1..1 is logged when a logger is set and is not reported, leaving last
    // unchanged.
    default:
      if (logger_) {
        TLK_LOG(*logger_, TLKLogLevelWarning, "whiteboard action report lost eoe %d etype %d", command.eoe(),
                command.etype());
      }
      return 0;
  }
}

// Non-animated scrollTo commands make up the stream and an animated one closes it: non-animated ×3
// then animated gives start, continue, nothing, end. An animated scroll with no stream under way
// is not reported. Because last is shared, any value other than 0 or continue, such as one left by
// an edit, leads to continue.
int32_t TLKWhiteboardActionReport::classifyScroll(const TLKWhiteboardCommand& command, int32_t& last) {
  const bool animated = dict::getBool(command.dict(), wbkey::kAnimation).value_or(false);
  if (last == 0) {
    if (animated) return 0;
    last = kScrollStart;
    return kScrollStart;
  }
  if (last == kScrollContinue) {
    if (!animated) return 0;
    last = 0;
    return kScrollEnd;
  }
  last = kScrollContinue;
  return kScrollContinue;
}

int32_t TLKWhiteboardActionReport::classifyEdit(const TLKWhiteboardCommand& command, int32_t& last) {
  // Resize pieces report a start, then one continue, then nothing; they never clear last, which a
  // later non-resize edit decides.
  if (hasResizeEntry(command.dict())) {
    if (last == 0) {
      last = kResizeStart;
      return kResizeStart;
    }
    if (last == kResizeContinue) return 0;
    last = kResizeContinue;
    return kResizeContinue;
  }
  const std::string touch = dict::getString(command.dict(), wbkey::kTouch).value_or("");
  struct Ending {
    const char* touch;
    int32_t type;
  };
  static constexpr Ending kEndings[] = {{wbtouch::kEnd, kEditEnd},
                                        {wbtouch::kToBack, kToBack},
                                        {wbtouch::kToFront, kToFront},
                                        {wbtouch::kLock, kLock},
                                        {wbtouch::kUnlock, kUnlock}};
  static constexpr Ending kKeeping[] = {{wbtouch::kBegan, kEditBegan},
                                        {wbtouch::kRotate, kRotate},
                                        {wbtouch::kCombine, kCombine},
                                        {wbtouch::kDecombine, kDecombine}};
  // A move is reported once until last changes.
  if (touch == wbtouch::kMove) {
    if (last == kMoved) return 0;
    last = kMoved;
    return kMoved;
  }
  // These report without touching last, so a rotate between two moves does not make the second
  // move report again.
  for (const auto& k : kKeeping) {
    if (touch == k.touch) return k.type;
  }
  // Ending touches and any unknown touch clear last; an unknown touch is reported as kEditOther.
  last = 0;
  for (const auto& e : kEndings) {
    if (touch == e.touch) return e.type;
  }
  return kEditOther;
}

void TLKWhiteboardActionReport::report(const TLKWhiteboardActionReportInfo& info) {
  auto delegate = delegate_.lock();
  // Reports are dropped once the delegate is gone; the board pointer passed on is null when the
  // whiteboard no longer exists.
  if (!delegate) return;
  delegate->actionReport(whiteboard_.lock().get(), info);
}

}  // namespace tlk
