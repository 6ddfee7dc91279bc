// How a peer's `Edit` and `Erase` commands make, change and retire element versions, and how two
// members' concurrent working copies are reconciled.
#include <cstring>

#include "Data/TLKWhiteboard.h"
#include "Data/TLKWhiteboardCommand.h"
#include "Data/TLKWhiteboardDisplay.h"
#include "Runtime/Dict.h"
#include "Runtime/Random.h"
#include "Runtime/Runtime.h"
#include "Transport/TLKLog.h"

namespace tlk {

namespace {

// A missing move is common and logged only this rarely.
constexpr uint64_t kMissingMoveLogOneIn = 20;

bool isTouch(const std::string& touch, const char* value) {
  return touch == value;
}

const Dict& eidsValue(const TLKWhiteboardCommand& c) {
  // A function-local static empty Dict is returned when "eids" is missing, so the log call always
  // gets a valid reference.
  static const Dict kNull;
  const Dict* v = dict::find(c.dict(), wbkey::kEids);
  return v ? *v : kNull;
}

}  // namespace

void TLKWhiteboard::redrawDirty(const ui::Rect& dirty) {
  // Nothing changed, so neither the caches nor the cells are redrawn.
  if (dirty.isNull()) return;
  display_->redrawCacheForDirtyRect(dirty);
  display_->drawCell();
}

// Dispatches on "touch". End and cancel act on opening, the command that began the edit, because
// editFinish takes its eids and timestamp from it. A missing or unknown touch is only logged.
void TLKWhiteboard::receiveEdit(const TLKWhiteboardCommand& c, const CommandPtr& opening) {
  const std::string touch = dict::getString(c.dict(), wbkey::kTouch).value_or("");
  if (isTouch(touch, wbtouch::kBegan)) return editBegan(c);
  if (isTouch(touch, wbtouch::kMove)) return editMove(c);
  if (isTouch(touch, wbtouch::kEnd)) return editFinish(opening, false);
  if (isTouch(touch, wbtouch::kCancel)) return editFinish(opening, true);
  if (isTouch(touch, wbtouch::kLock)) return editLock(c, true);
  if (isTouch(touch, wbtouch::kUnlock)) return editLock(c, false);
  if (isTouch(touch, wbtouch::kToFront)) return editRestack(c, true);
  if (isTouch(touch, wbtouch::kToBack)) return editRestack(c, false);
  if (isTouch(touch, wbtouch::kCombine)) return editCombine(c);
  if (isTouch(touch, wbtouch::kDecombine)) return editDecombine(c);
  if (isTouch(touch, wbtouch::kRotate)) return editRotate(c);
  if (isTouch(touch, wbtouch::kPaste)) return editPaste(c);
  TLK_LOG(logger_, TLKLogLevelWarning, "wb: receive unknown command: %@", describe(c));
}

// For each referenced version, ends local selection and typing, marks the version edited, and
// inserts a clone right after it as the sender's working copy. The clone is stamped with c's
// timestamp, which later moves (via pairedTimestamp) and the end (via opening's timestamp) use to
// find it.
void TLKWhiteboard::editBegan(const TLKWhiteboardCommand& c) {
  const auto eids = TLKReadEids(c.dict());
  if (!eids) {
    TLK_LOG(logger_, TLKLogLevelWarning, "wb: no eids in editing command:%@", describe(c));
    return;
  }
  for (const auto& ref : *eids) {
    const auto i = findVersion(ref);
    if (!i) {
      TLK_LOG(logger_, TLKLogLevelWarning, "wb: can not find the element for editing command:%@",
              describe(c));
      continue;
    }
    const ElementPtr o = elements_[*i];
    if (o->isSelected()) deselect(*o);
    endTypingIfTyped(*o);
    // The checks below only log. A second copy is inserted anyway, leaving the clash to
    // checkConflictForEid when an edit finishes.
    if (o->status == TLKWhiteboardElementStatusEdited) {
      // Another member started editing it first.
      TLK_LOG(logger_, TLKLogLevelWarning, "wb: changing conflict ******");
      if (*i + 1 == elements_.size()) {
        TLK_LOG(logger_, TLKLogLevelWarning, "wb: it must be error");
      } else {
        const auto& next = *elements_[*i + 1];
        if (next.uid == o->uid && next.eid == o->eid && next.status == TLKWhiteboardElementStatusEditing) {
          TLK_LOG(logger_, TLKLogLevelInfo, "wb: found the new copy");
        } else {
          TLK_LOG(logger_, TLKLogLevelWarning, "wb: it must be error, there's no new working copy");
        }
      }
    }
    auto copy = o->clone(logger_);
    o->status = TLKWhiteboardElementStatusEdited;
    copy->status = TLKWhiteboardElementStatusEditing;
    copy->setChangingByOthers(true);
    copy->selectedUid = c.uid();
    copy->timestamp = c.timestamp();
    // Index i + 1 keeps the copy next to its source and just in front of it, since later entries
    // are drawn over earlier ones (restack appends to bring a version to front).
    elements_.insert(*i + 1, std::move(copy));
  }
}

void TLKWhiteboard::editMove(const TLKWhiteboardCommand& c) {
  const int64_t pts = c.pairedTimestamp();
  // A zero paired timestamp is logged but still handled: the lookup below falls back to status.
  if (pts == 0) {
    TLK_LOG(logger_, TLKLogLevelWarning, "wb: command touch move should have pairedTimestamp:%@",
            describe(c));
  }
  const auto moved = TLKReadMoved(c.dict());
  if (!moved) return;
  const bool append = dict::getBool(c.dict(), wbkey::kAppend).value_or(false);
  const auto color = dict::getInt64(c.dict(), wbkey::kColor);
  const auto size = dict::getInt<int32_t>(c.dict(), wbkey::kSize);
  ui::Rect dirty = ui::Rect::null();
  for (const auto& m : *moved) {
    // With a paired timestamp this takes the last version stamped with it; without one, the last
    // version still editing.
    TLKWhiteboardElement* found = elements_.lastMatching(m.euid, m.eid, [pts](const TLKWhiteboardElement& e) {
      return pts != 0 ? e.timestamp == pts : e.status == TLKWhiteboardElementStatusEditing;
    });
    if (!found) {
      // Logged about once in kMissingMoveLogOneIn misses, so frequent misses do not flood the log.
      if (runtime_.random().oneIn(kMissingMoveLogOneIn)) {
        TLK_LOG(logger_, TLKLogLevelWarning,
                "wb: element not found for eid:%d uid:%lld while receive move (1/20)", m.eid, m.euid);
      }
      continue;
    }
    TLKWhiteboardElement& e = *found;
    if (e.status != TLKWhiteboardElementStatusEditing) {
      TLK_LOG(logger_, TLKLogLevelWarning,
              "wb: element in touch move is not in editing status, uid:%lld eid:%d status:%d", m.euid, m.eid,
              e.status);
    }
    // The rect is united before and after the change, so both the old and the new position are
    // refreshed.
    dirty = dirty.unionWith(e.rectWithOffset());
    if (m.offset) e.offset = *m.offset;
    if (m.rect) e.rect = *m.rect;
    // Only entries flagged text take the payload. Append copies the old bytes into a new buffer
    // before adding c's bytes, and colour keeps the same 32-bit reinterpretation as creation.
    if (m.text) {
      // A fresh buffer: other versions may share the old one.
      auto text = std::make_shared<TLKWhiteboardElement::Bytes>();
      if (append && e.data) *text = *e.data;
      if (c.data) text->insert(text->end(), c.data->begin(), c.data->end());
      e.data = std::move(text);
      if (color) e.color = static_cast<int32_t>(static_cast<uint32_t>(*color));
      if (size) e.size = *size;
    }
    dirty = dirty.unionWith(e.rectWithOffset());
  }
  // drawCellInChanging is used instead of redrawing the caches while the edit is still under way.
  if (!dirty.isNull()) display_->drawCellInChanging(dirty);
}

void TLKWhiteboard::editFinish(const CommandPtr& opening, bool cancel) {
  if (!opening) {
    TLK_LOG(logger_, TLKLogLevelWarning, "wb: can not find pairedPrevCommand for touch %s command",
            cancel ? "cancel" : "end");
    return;
  }
  // The working copies carry the opening command's timestamp, so that timestamp finds them for
  // both end and cancel.
  const int64_t ts = opening->timestamp();
  ui::Rect dirty = ui::Rect::null();
  for (const auto& ref : TLKReadEids(opening->dict()).value_or(std::vector<TLKWhiteboardVersionRef>{})) {
    TLKWhiteboardElement* copy = elements_.lastMatching(
        ref.euid, ref.eid, [ts](const TLKWhiteboardElement& e) { return e.timestamp == ts; });
    if (!copy) {
      TLK_LOG(logger_, TLKLogLevelWarning, "wb: element not found for eid:%d uid:%lld while receive %s",
              ref.eid, ref.euid, cancel ? "cancel" : "end");
      continue;
    }
    dirty = dirty.unionWith(copy->rectWithOffset());
    copy->status = TLKWhiteboardElementStatusNormal;
    // After the copy turns normal, checkConflictForEid invalidates any older active version of the
    // same element, and its area joins the redraw.
    dirty = dirty.unionWith(checkConflictForEid(ref.eid, ref.euid));
    copy->setChangingByOthers(false);
  }
  redrawDirty(dirty);
}

// Lock changes lockStatus in place; no new version is made.
void TLKWhiteboard::editLock(const TLKWhiteboardCommand& c, bool lock) {
  ui::Rect dirty = ui::Rect::null();
  for (const auto& ref : TLKReadEids(c.dict()).value_or(std::vector<TLKWhiteboardVersionRef>{})) {
    TLKWhiteboardElement* found = versionOf(ref);
    if (!found) {
      if (lock) {
        TLK_LOG(logger_, TLKLogLevelWarning, "wb: element not found for eid:%d uid:%lld while receive lock",
                ref.eid, ref.euid);
      } else {
        TLK_LOG(logger_, TLKLogLevelWarning, "wb: element not found for eid:%d uid:%lld while receive unlock",
                ref.eid, ref.euid);
      }
      continue;
    }
    TLKWhiteboardElement& e = *found;
    dirty = dirty.unionWith(e.rectWithOffset());
    e.lockStatus = lock ? 1 : 0;
    e.setChangingByOthers(false);
  }
  redrawDirty(dirty);
}

// The matched version is retired and a normal clone stamped with c's timestamp is appended (front)
// or put at index 0 (back). The conflict check runs before the clone is inserted, so the clone is
// not among its candidates.
void TLKWhiteboard::editRestack(const TLKWhiteboardCommand& c, bool toFront) {
  ui::Rect dirty = ui::Rect::null();
  for (const auto& ref : TLKReadEids(c.dict()).value_or(std::vector<TLKWhiteboardVersionRef>{})) {
    TLKWhiteboardElement* o = versionOf(ref);
    if (!o) {
      if (toFront) {
        TLK_LOG(logger_, TLKLogLevelWarning,
                "wb: element not found for eid:%d uid:%lld while receive toFront", ref.eid, ref.euid);
      } else {
        TLK_LOG(logger_, TLKLogLevelWarning, "wb: element not found for eid:%d uid:%lld while receive toBack",
                ref.eid, ref.euid);
      }
      continue;
    }
    dirty = dirty.unionWith(o->rectWithOffset());
    o->status = TLKWhiteboardElementStatusEdited;
    o->setChangingByOthers(false);
    if (o->isSelected()) deselect(*o);
    auto n = o->clone(logger_);
    n->status = TLKWhiteboardElementStatusNormal;
    n->timestamp = c.timestamp();
    dirty = dirty.unionWith(checkConflictForEid(ref.eid, ref.euid));
    if (toFront) {
      elements_.append(std::move(n));
    } else {
      elements_.insert(0, std::move(n));
    }
  }
  redrawDirty(dirty);
}

// Each member found through findNormalVersionForward is cloned into the group and its original
// marked edited; refs that are not found are skipped silently. The group itself takes c's eid, uid
// and rect, and only the members' areas are redrawn.
void TLKWhiteboard::editCombine(const TLKWhiteboardCommand& c) {
  const auto eids = TLKReadEids(c.dict());
  if (!eids) {
    TLK_LOG(logger_, TLKLogLevelWarning, "wb: receive incorrect combine command, eids = %@", eidsValue(c));
    return;
  }
  auto members = std::make_shared<TLKWhiteboardElement::ElementList>();
  ui::Rect dirty = ui::Rect::null();
  for (const auto& ref : *eids) {
    TLKWhiteboardElement* listed = findNormalVersionForward(ref);
    if (!listed) continue;
    TLKWhiteboardElement& found = *listed;
    auto m = found.clone(logger_);
    m->timestamp = c.timestamp();
    found.status = TLKWhiteboardElementStatusEdited;
    dirty = dirty.unionWith(m->rectWithOffset());
    members->push_back(std::move(m));
  }
  auto group = std::make_shared<TLKWhiteboardElement>();
  group->whiteboard = weak_from_this();
  group->type = TLKWhiteboardElementTypeCombination;
  group->wbid = wbid_;
  group->eid = c.eid();
  group->uid = c.uid();
  group->status = TLKWhiteboardElementStatusNormal;
  group->timestamp = c.timestamp();
  group->rect = c.rect();
  group->subElements = std::move(members);
  elements_.append(std::move(group));
  display_->redrawCacheForDirtyRect(dirty);
  display_->drawCell();
}

// Each referenced group is retired and its members are appended as normal clones with c's
// timestamp. A group with no members is still retired, and non-combination refs are logged and
// skipped.
void TLKWhiteboard::editDecombine(const TLKWhiteboardCommand& c) {
  const auto eids = TLKReadEids(c.dict());
  if (!eids) {
    TLK_LOG(logger_, TLKLogLevelWarning, "wb: receive incorrect decombine command, eids = %@", eidsValue(c));
    return;
  }
  ui::Rect dirty = ui::Rect::null();
  for (const auto& ref : *eids) {
    TLKWhiteboardElement* group = findNormalVersionForward(ref);
    if (!group) continue;
    if (group->type != TLKWhiteboardElementTypeCombination) {
      TLK_LOG(logger_, TLKLogLevelWarning, "wb: cannot decombine not combination element");
      continue;
    }
    group->status = TLKWhiteboardElementStatusEdited;
    dirty = dirty.unionWith(group->rectWithOffset());
    if (!group->subElements) continue;
    for (const auto& member : *group->subElements) {
      auto n = member->clone(logger_);
      n->status = TLKWhiteboardElementStatusNormal;
      n->timestamp = c.timestamp();
      dirty = dirty.unionWith(n->rectWithOffset());
      elements_.append(std::move(n));
    }
  }
  display_->redrawCacheForDirtyRect(dirty);
  display_->drawCell();
}

void TLKWhiteboard::editRotate(const TLKWhiteboardCommand& c) {
  ui::Rect dirty = ui::Rect::null();
  const ui::AffineTransform transform = c.transform();
  for (const auto& ref : TLKReadEids(c.dict()).value_or(std::vector<TLKWhiteboardVersionRef>{})) {
    const auto i = findVersion(ref);
    if (!i) {
      TLK_LOG(logger_, TLKLogLevelWarning, "wb: element not found for eid:%d uid:%lld while receive rotate",
              ref.eid, ref.euid);
      continue;
    }
    const ElementPtr o = elements_[*i];
    dirty = dirty.unionWith(o->rectWithOffset());
    o->status = TLKWhiteboardElementStatusEdited;
    o->setChangingByOthers(false);
    if (o->isSelected()) deselect(*o);
    auto n = o->clone(logger_);
    n->status = TLKWhiteboardElementStatusNormal;
    n->timestamp = c.timestamp();
    // The received transform replaces the clone's rather than composing with the old one.
    n->transform = transform;
    dirty = dirty.unionWith(checkConflictForEid(ref.eid, ref.euid));
    dirty = dirty.unionWith(n->rectWithOffset());
    // The rotated clone sits right after its source, keeping its place in the stacking order.
    elements_.insert(*i + 1, std::move(n));
  }
  redrawDirty(dirty);
}

void TLKWhiteboard::editPaste(const TLKWhiteboardCommand& c) {
  // "dos" is in hundred-thousandths: 2500 gives 0.025, added to both x and y of each source
  // offset.
  const double d = dict::getInt<int32_t>(c.dict(), wbkey::kDos).value_or(0) / 100000.0;
  const auto eids = TLKReadEids(c.dict()).value_or(std::vector<TLKWhiteboardVersionRef>{});
  ui::Rect dirty = ui::Rect::null();
  for (size_t k = 0; k < eids.size(); ++k) {
    const auto& ref = eids[k];
    const TLKWhiteboardElement* found = versionOf(ref);
    if (!found) {
      TLK_LOG(logger_, TLKLogLevelWarning, "wb: element not found for eid:%d uid:%lld while receive paste",
              ref.eid, ref.euid);
      continue;
    }
    const TLKWhiteboardElement& source = *found;
    auto n = source.clone(logger_);
    n->uid = c.uid();
    // k counts every ref, found or not. With eid 40 and three refs, the copies get 40, 41 and 42
    // even when the middle ref is missing.
    n->eid = TLKPastedEid(c.eid(), k);
    n->status = TLKWhiteboardElementStatusNormal;
    n->timestamp = c.timestamp();
    n->offset = source.offset + ui::Point{d, d};
    dirty = dirty.unionWith(n->rectWithOffset());
    elements_.append(std::move(n));
  }
  redrawDirty(dirty);
}

// Erasing marks the matched version deleted in place and deselects it; unmatched refs are skipped
// without logging.
void TLKWhiteboard::receiveErase(const TLKWhiteboardCommand& c) {
  const auto eids = TLKReadEids(c.dict());
  if (!eids) {
    TLK_LOG(logger_, TLKLogLevelWarning, "wb: receive incorrect erase command, eids = %@", eidsValue(c));
    return;
  }
  ui::Rect dirty = ui::Rect::null();
  for (const auto& ref : *eids) {
    TLKWhiteboardElement* found = findNormalVersionForward(ref);
    if (!found) continue;
    TLKWhiteboardElement& e = *found;
    e.status = TLKWhiteboardElementStatusDeleted;
    dirty = dirty.unionWith(e.rectWithOffset());
    if (e.isSelected()) deselect(e);
  }
  display_->redrawCacheForDirtyRect(dirty);
  display_->drawCell();
}

ui::Rect TLKWhiteboard::checkConflictForEid(int32_t eid, int64_t uid) {
  // Order does not matter here: every older active version loses.
  std::vector<TLKWhiteboardElement*> active;
  int64_t newest = 0;
  for (TLKWhiteboardElement* e : elements_.candidatesOf(uid, eid)) {
    if (!e->isActive()) continue;
    // newest is seeded from the first active version, so the maximum is right even when timestamps
    // are negative.
    newest = active.empty() ? e->timestamp : std::max(newest, e->timestamp);
    active.push_back(e);
  }
  ui::Rect dirty = ui::Rect::null();
  // With at most one active version there is no conflict and nothing to redraw.
  if (active.size() <= 1) return dirty;
  TLK_LOG(logger_, TLKLogLevelWarning, "wb: found %ld conflict elements for eid:%d uid:%lld",
          static_cast<long>(active.size()), eid, uid);
  for (TLKWhiteboardElement* e : active) {
    // Ties with the newest all survive: active versions stamped 500, 800 and 800 lose only the 500
    // one.
    if (e->timestamp >= newest) continue;
    // The copy whose editing started later wins on every member.
    e->status = TLKWhiteboardElementStatusInvalidCopy;
    deselect(*e);
    dirty = dirty.unionWith(e->rectWithOffset());
  }
  return dirty;
}

}  // namespace tlk
