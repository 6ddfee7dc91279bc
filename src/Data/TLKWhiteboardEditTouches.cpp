// Edit mode: what the finger hits, selecting by touch or rubber band, and moving the selection.
#include <algorithm>
#include <cmath>

#include "Data/TLKWhiteboard.h"
#include "Data/TLKWhiteboardCommand.h"
#include "Data/TLKWhiteboardCommandBuilder.h"
#include "Data/TLKWhiteboardDisplay.h"
#include "Transport/TLKLog.h"

namespace tlk {

namespace {

// Thin strokes are hard to hit with a finger: their hit band is at least this wide (points).
constexpr double kMinHitBand = 35;

// Projects p onto segment ab, clamping the parameter t to [0,1] so the nearest point falls back to
// an endpoint. A zero-length segment uses t = 0, which gives the distance to a. Example: a=(0,0),
// b=(10,0), p=(15,3) gives t=1.5, clamped to 1, so q=(10,0) and the distance is hypot(5,3) ≈ 5.83.
double distanceToSegment(ui::Point p, ui::Point a, ui::Point b) {
  const ui::Point ab = b - a, ap = p - a;
  const double len2 = ab.x * ab.x + ab.y * ab.y;
  const double t = len2 == 0 ? 0 : std::clamp((ap.x * ab.x + ap.y * ab.y) / len2, 0.0, 1.0);
  const ui::Point q = a + ab * t;
  return std::hypot(p.x - q.x, p.y - q.y);
}

}  // namespace

// Rebuilds targetElementsVisible_ from scratch on every call, keeping the order of elements_. The
// visible area is the view rectangle at the origin. When viewHeight_ is not positive its height
// falls back to the width. It is normalised so it can be compared with element bounds. Elements
// that are inactive, or being changed by another user, are skipped. Each kept entry stores the
// element's rotated bounds in view points, with the third field set to 0.
const std::vector<TLKWhiteboard::TargetElementForEdit>& TLKWhiteboard::findCurrentVisibleElement() {
  targetElementsVisible_.clear();
  const ui::Rect visible =
      normRect(ui::Rect::make(0, 0, viewWidth_, viewHeight_ > 0 ? viewHeight_ : viewWidth_));
  const ui::Rect visiblePoints = unNormRect(visible);
  for (const auto& e : elements_) {
    if (!e->isActive() || e->isChangingByOthers()) continue;
    const ui::Rect r = e->rectWithOffset();
    if (!r.intersects(visible)) continue;
    const int32_t t = e->type;
    if (!TLKIsStrokeType(t) && t != TLKWhiteboardElementTypeImage && t != TLKWhiteboardElementTypeText &&
        t != TLKWhiteboardElementTypeCombination) {
      TLK_LOG(logger_, TLKLogLevelWarning, "wb: unprocessed element type:%d", t);
      continue;
    }
    // Un-normalises to points, then shifts so the visible area's corner becomes the origin.
    const ui::Rect inView = unNormRect(r).offsetBy(-visiblePoints.x(), -visiblePoints.y());
    targetElementsVisible_.push_back({e, inView, 0});
  }
  TLK_LOG(logger_, TLKLogLevelInfo, "wb: find %d visible elements",
          static_cast<int>(targetElementsVisible_.size()));
  return targetElementsVisible_;
}

// Non-stroke types hit on their rotated bounding box in points. Strokes are tested against their
// outline: a zero page rect leaves it in board points, and it is flattened to polylines at
// tolerance 0.5. A hit is any segment within half the hit band. Example: a stroke 4 points wide
// gets a 35-point band, so a tap up to 17.5 points away still hits. A one-point polyline is tested
// against that point alone. A closed polyline also tests its closing segment.
bool TLKWhiteboard::targetContains(const TargetElementForEdit& target, ui::Point point) const {
  TLKWhiteboardElement& e = *target.element;
  if (!TLKIsStrokeType(e.type)) return unNormRect(e.rectWithOffset()).contains(point);
  const auto path = e.bezierPathInRect(ui::Rect::make(0, 0, 0, 0));
  if (!path) return false;
  const double halfBand = std::max(lineWidthOfSize(e.size), kMinHitBand) / 2;
  for (const auto& line : path->flatten(0.5)) {
    const auto& pts = line.points;
    if (pts.size() == 1 && distanceToSegment(point, pts[0], pts[0]) <= halfBand) return true;
    for (size_t i = 1; i < pts.size(); ++i) {
      if (distanceToSegment(point, pts[i - 1], pts[i]) <= halfBand) return true;
    }
    if (line.closed && pts.size() > 1 && distanceToSegment(point, pts.back(), pts.front()) <= halfBand)
      return true;
  }
  return false;
}

// Clears the mode and any move in progress, rescans the visible elements, then walks them last to
// first so the latest element under the finger wins. Touching an unselected element replaces the
// selection with it. Touching an already selected element keeps the whole selection, so a drag
// moves all of it. A miss clears the selection and sets mode 2, which editTouchMoved treats as
// rubber-band selection.
void TLKWhiteboard::editTouchBegan(ui::Point boardPoint) {
  display_->hidePopMenu();
  findCurrentVisibleElement();
  elementSelectMode_ = 0;
  movingBegan_.reset();
  for (auto it = targetElementsVisible_.rbegin(); it != targetElementsVisible_.rend(); ++it) {
    if (!targetContains(*it, boardPoint)) continue;
    const ElementPtr& e = it->element;
    TLK_LOG(logger_, TLKLogLevelInfo, "wb: element:%d of type:%d be touched in edit mode, it's isSelected:%d",
            e->eid, e->type, e->isSelected() ? 1 : 0);
    if (!e->isSelected()) {
      deselectAll();
      setSelection({e});
      redrawDirty(e->rectWithOffset());
    }
    return;
  }
  TLK_LOG(logger_, TLKLogLevelInfo,
          "wb: no element be touched in edit mode, unselect all selected elements:%d",
          static_cast<int>(mySelectedElements_.size()));
  deselectAll();
  elementSelectMode_ = 2;
}

// In mode 2 the band spans from the touch-start point (converted by toSelfPoint) to the current
// point. It is shifted by the content offset and normalised. The selection is replaced on every
// move, so shrinking the band deselects elements again. Otherwise the selection is moved. The
// first move starts editing lazily, and does nothing while no selected element can move.
void TLKWhiteboard::editTouchMoved(ui::Point boardPoint) {
  if (elementSelectMode_ == 2) {
    selectRect_ = ui::Rect::spanning(toSelfPoint(touchStartView_), boardPoint);
    const ui::Rect band = normRect(selectRect_.offsetBy(-contentOffset_.x, -contentOffset_.y));
    std::vector<ElementPtr> chosen;
    for (const auto& target : targetElementsVisible_) {
      if (target.element->isActive() && target.element->rectWithOffset().intersects(band))
        chosen.push_back(target.element);
    }
    setSelection(std::move(chosen));
    display_->drawCellInChanging(band);
    return;
  }
  if (mySelectedElements_.empty()) return;
  if (!movingBegan_) startMovingSelection();
  if (!movingBegan_) return;
  // Converts the board-point change since lastTouchBoard_ into normalised units. Example: a
  // 50-point drag on a view 1000 points wide adds 0.05 to each offset.
  const ui::Point delta = (boardPoint - lastTouchBoard_) * (1 / viewWidth_);
  std::vector<TLKWhiteboardMovedEntry> moved;
  for (const auto& e : mySelectedElements_) {
    // Only the working copies made by this gesture's editBegan match both the editing status and
    // its timestamp. Anything else in the selection stays put.
    if (e->status != TLKWhiteboardElementStatusEditing || e->timestamp != movingBegan_->timestamp()) continue;
    moved.push_back({e->uid, e->eid, e->offset + delta, std::nullopt, false});
  }
  if (moved.empty()) return;
  auto c = builder().editMove(movingBegan_->timestamp(), moved);
  // The others read the offsets back from the command; so does this board.
  editMove(*c);
  sendLocal(c);
}

// Keeps selected elements that are unlocked, active and still present in elements_. If none
// qualify it returns with movingBegan_ unset, so the next move tries again. After the editBegan
// command is applied, each working copy is found as the last element with the same uid and eid
// that carries the command's timestamp. A copy that is not found is skipped. Each copy is marked
// as changed by self, not by others. movingBegan_ is set only after the selection holds the
// copies, and the command is sent last.
void TLKWhiteboard::startMovingSelection() {
  std::vector<ElementPtr> movable;
  for (const auto& e : mySelectedElements_) {
    if (e->lockStatus == 1 || !e->isActive()) continue;
    if (!elements_.indexOf(e.get())) {
      TLK_LOG(
          logger_, TLKLogLevelWarning,
          "wb: can not find the origin element of the element:%d when start moving %d elements in edit mode",
          e->eid, static_cast<int>(mySelectedElements_.size()));
      continue;
    }
    movable.push_back(e);
  }
  if (movable.empty()) return;
  TLK_LOG(logger_, TLKLogLevelInfo, "wb: %d selected element begin move in edit mode",
          static_cast<int>(movable.size()));
  auto began = builder().editBegan(refsOf(movable));
  editBegan(*began);
  std::vector<ElementPtr> copies;
  for (const auto& e : movable) {
    TLKWhiteboardElement* copy = elements_.lastMatching(
        e->uid, e->eid, [&](const TLKWhiteboardElement& v) { return v.timestamp == began->timestamp(); });
    if (!copy) continue;
    copy->setChangingByOthers(false);
    copy->setChangingBySelf(true);
    copy->selectedUid = 0;
    copies.push_back(copy->shared_from_this());
  }
  // Locked ones stay selected beside the working copies.
  for (const auto& e : mySelectedElements_) {
    if (e->lockStatus == 1) copies.push_back(e);
  }
  setSelection(std::move(copies));
  movingBegan_ = began;
  sendLocal(began);
}

// Ending a rubber band clears the band, redraws and reports the selection. Ending a move clears
// movingBegan_ first, then clears the changing-by-self flag on this gesture's copies. Copies no
// longer in editing status are logged but still cleared. The end command reuses the began
// timestamp, tying it to the editBegan that peers received. tellSelection runs on both paths.
void TLKWhiteboard::editTouchEnded(bool cancelled) {
  if (elementSelectMode_ == 2) {
    elementSelectMode_ = 0;
    selectRect_ = ui::Rect::null();
    display_->drawCell();
    tellSelection();
    return;
  }
  if (movingBegan_) {
    const CommandPtr began = movingBegan_;
    movingBegan_.reset();
    for (const auto& e : mySelectedElements_) {
      if (e->timestamp != began->timestamp()) continue;
      if (e->status != TLKWhiteboardElementStatusEditing) {
        if (cancelled) {
          TLK_LOG(
              logger_, TLKLogLevelWarning,
              "wb: element is not editing status while touch cancel in edit mode, uid:%lld eid:%d status:%d",
              e->uid, e->eid, e->status);
        } else {
          TLK_LOG(logger_, TLKLogLevelWarning,
                  "wb: element is not editing status while touch end in edit mode, uid:%lld eid:%d status:%d",
                  e->uid, e->eid, e->status);
        }
      }
      e->setChangingBySelf(false);
    }
    auto end = builder().editEnd(began->timestamp(), cancelled);
    editFinish(began, cancelled);
    // A version the conflict rule retired leaves the selection.
    std::erase_if(mySelectedElements_, [](const ElementPtr& e) {
      if (e->isActive()) return false;
      e->setSelected(false);
      return true;
    });
    sendLocal(end);
  }
  tellSelection();
}

}  // namespace tlk
