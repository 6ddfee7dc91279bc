// The local user's touches: settings that wait for a touch to end, the dispatch by mode, erasing
// with the finger and two-finger scrolling.
#include <algorithm>
#include <cmath>

#include "Data/TLKWhiteboard.h"
#include "Data/TLKWhiteboardAppDelegate.h"
#include "Data/TLKWhiteboardCommand.h"
#include "Data/TLKWhiteboardCommandBuilder.h"
#include "Data/TLKWhiteboardDisplay.h"
#include "Runtime/Runtime.h"
#include "Transport/TLKLog.h"

namespace tlk {

namespace {

// Farther than any board reaches; beyond it a touch is noise.
constexpr double kMaxTouchCoordinate = 1e7;

}  // namespace

// Stamps each command with a fresh local time; e.g. two calls at wall time 1000 get 1000 and 1001.
TLKWhiteboardCommandBuilder TLKWhiteboard::builder() {
  // Own versions are named by their command's time: two commands in one millisecond must differ.
  lastLocalTs_ = std::max(runtime_.clock().wallMs(), lastLocalTs_ + 1);
  return {lastLocalTs_, wbid_, uid_};
}

bool TLKWhiteboard::acceptsTouchPoint(ui::Point p) const {
  // Rejects NaN, infinities and any coordinate at or beyond kMaxTouchCoordinate in either axis.
  return std::isfinite(p.x) && std::isfinite(p.y) && std::fabs(p.x) < kMaxTouchCoordinate &&
         std::fabs(p.y) < kMaxTouchCoordinate;
}

bool TLKWhiteboard::refusedAsDrawDisabled() {
  if (drawEnable_) return false;
  TLK_LOG(logger_, TLKLogLevelWarning, "wb: cancel as drawEnable is NO");
  return true;
}

void TLKWhiteboard::setCurrentMode(int32_t mode) {
  // During a touch or typing the mode waits in pendingMode_ until applyPendingSettings; 0 means
  // nothing is waiting.
  if (isTouching_ || isTextEditing_) {
    pendingMode_ = mode;
    return;
  }
  pendingMode_ = 0;
  // Leaving edit mode drops the selection and hides the pop menu.
  if (currentMode_ == kModeEdit && mode != kModeEdit) {
    deselectAll();
    display_->hidePopMenu();
    if (popMenu_) updatePopMenu();
  }
  currentMode_ = mode;
}

void TLKWhiteboard::setCurrentElementType(int32_t type) {
  if (isTouching_ || isTextEditing_) {
    pendingElementType_ = type;
    return;
  }
  pendingElementType_ = 0;
  currentElementType_ = type;
}

void TLKWhiteboard::applyPendingSettings() {
  if (isTouching_ || isTextEditing_) return;
  if (pendingMode_ != 0) setCurrentMode(pendingMode_);
  if (pendingElementType_ != 0) setCurrentElementType(pendingElementType_);
}

void TLKWhiteboard::setDrawEnable(bool enable) {
  drawEnable_ = enable;
  // Turning drawing off also ends any text being typed.
  if (!enable && isTextEditing_) endTextInput();
}

void TLKWhiteboard::deselectAll() {
  ui::Rect dirty = ui::Rect::null();
  for (const auto& e : mySelectedElements_) {
    e->setSelected(false);
    dirty = dirty.unionWith(e->rectWithOffset());
  }
  mySelectedElements_.clear();
  // Redraws once, for the union of all the deselected rects.
  redrawDirty(dirty);
}

void TLKWhiteboard::setSelection(std::vector<ElementPtr> selection) {
  // Unlike deselectAll, this does not redraw.
  for (const auto& e : mySelectedElements_) e->setSelected(false);
  mySelectedElements_ = std::move(selection);
  for (const auto& e : mySelectedElements_) e->setSelected(true);
}

void TLKWhiteboard::tellSelection() {
  auto app = appDelegate_.lock();
  if (!app) return;
  if (mySelectedElements_.empty()) {
    app->whiteboardAllElementsUnselected(*this);
  } else {
    app->whiteboardHasElementsSelected(*this);
  }
}

void TLKWhiteboard::touchesBegan(const ui::TouchSet& touches, const ui::TouchEvent& /*event*/) {
  TLK_LOG(logger_, TLKLogLevelInfo, "wb: touchesBegan current mode:%d etype:%d", currentMode_,
          currentElementType_);
  // The delegate hears of every touch, even one refused below because drawing is off or the point
  // is out of range.
  if (auto app = appDelegate_.lock()) app->whiteboardTouchBegan(*this);
  if (!drawEnable_ || touches.empty() || !acceptsTouchPoint(touches.front().location)) return;
  // A sequence that never ended is over once a new one starts.
  if (isTouching_) touchesCancelled(touches);
  // Any text being typed is ended before the new touch is handled.
  if (isTextEditing_) endTextInput();
  const ui::Point view = touches.front().location;
  isTouching_ = true;
  lastTouchTimeMs_ = runtime_.clock().monotonicMs();
  touchStartView_ = view;
  lastTouchBoard_ = toSelfPoint(view);
  selectRect_ = ui::Rect::null();
  // Laser and strokes take normalized points; text, erase and edit take board points.
  const ui::Point norm = normPoint(view);
  switch (currentMode_) {
    case kModeDraw:
      if (currentElementType_ == TLKWhiteboardElementTypeLaserPointer) {
        laserBegan(view, norm);
      } else if (currentElementType_ == TLKWhiteboardElementTypeText) {
        textTouchBegan(toSelfPoint(view));
      } else if (TLKIsStrokeType(currentElementType_)) {
        strokeBegan(norm);
      }
      return;
    case kModeErase:
      // eraseAtPoint tests only targetElementsVisible_, which finishTouch clears when the touch
      // ends.
      findCurrentVisibleElement();
      eraseAtPoint(toSelfPoint(view));
      return;
    case kModeEdit:
      editTouchBegan(toSelfPoint(view));
      return;
    default:
      return;
  }
}

void TLKWhiteboard::touchesMoved(const ui::TouchSet& touches, const ui::TouchEvent& /*event*/) {
  if (!isTouching_ || touches.empty() || !acceptsTouchPoint(touches.front().location)) return;
  const ui::Point view = touches.front().location;
  const ui::Point norm = normPoint(view);
  switch (currentMode_) {
    case kModeDraw:
      if (currentElementType_ == TLKWhiteboardElementTypeLaserPointer) {
        laserMoved(view, norm);
      } else if (currentElementType_ == TLKWhiteboardElementTypeText) {
        textTouchMoved(toSelfPoint(view));
      } else if (TLKIsStrokeType(currentElementType_)) {
        strokeMoved(norm);
      }
      break;
    case kModeErase:
      eraseAtPoint(toSelfPoint(view));
      break;
    case kModeEdit:
      editTouchMoved(toSelfPoint(view));
      break;
    default:
      break;
  }
  // This is recorded after the handlers, which read the previous point from lastTouchBoard_ to get
  // their delta.
  lastTouchBoard_ = toSelfPoint(view);
}

void TLKWhiteboard::touchesEnded(const ui::TouchSet& touches, const ui::TouchEvent& event) {
  if (!isTouching_) return;
  // The end point may carry the last movement.
  if (!touches.empty() && toSelfPoint(touches.front().location) != lastTouchBoard_)
    touchesMoved(touches, event);
  finishTouch(false);
}

void TLKWhiteboard::touchesCancelled(const ui::TouchSet& /*touches*/, const ui::TouchEvent& /*event*/) {
  if (!isTouching_) return;
  finishTouch(true);
}

// Erase mode has no end step, and a cancelled text touch still ends the way a tap does.
void TLKWhiteboard::finishTouch(bool cancelled) {
  switch (currentMode_) {
    case kModeDraw:
      if (currentElementType_ == TLKWhiteboardElementTypeLaserPointer) {
        laserEnded();
      } else if (currentElementType_ == TLKWhiteboardElementTypeText) {
        textTouchEnded();
      } else if (TLKIsStrokeType(currentElementType_)) {
        strokeEnded(cancelled);
      }
      break;
    case kModeEdit:
      editTouchEnded(cancelled);
      break;
    default:
      break;
  }
  // isTouching_ is cleared before applyPendingSettings, which does nothing while it is set.
  isTouching_ = false;
  targetElementsVisible_.clear();
  updatePopMenu();
  applyPendingSettings();
}

void TLKWhiteboard::eraseAtPoint(ui::Point boardPoint) {
  std::vector<ElementPtr> hit;
  for (auto& target : targetElementsVisible_) {
    // eraseState 2 marks a target already erased during this touch, so passing over it again sends
    // nothing; locked and inactive elements are skipped.
    if (target.eraseState == 2 || target.element->lockStatus == 1 || !target.element->isActive()) continue;
    if (!targetContains(target, boardPoint)) continue;
    target.eraseState = 2;
    hit.push_back(target.element);
  }
  // One command per element, so that each can be undone alone.
  for (const auto& e : hit) eraseElements({e});
}

void TLKWhiteboard::eraseElements(const std::vector<ElementPtr>& elements) {
  if (elements.empty()) return;
  auto c = builder().erase(refsOf(elements));
  c->setEoe(1);
  // The erase is applied locally before it is sent.
  receiveErase(*c);
  sendLocal(c);
}

void TLKWhiteboard::eraseVisibleElements() {
  if (refusedAsDrawDisabled()) return;
  std::vector<ElementPtr> erased;
  for (const auto& target : findCurrentVisibleElement()) {
    // Locked elements are left alone.
    if (target.element->lockStatus != 1) erased.push_back(target.element);
  }
  TLK_LOG(logger_, TLKLogLevelInfo, "wb: find %d visible elements to erase", static_cast<int>(erased.size()));
  targetElementsVisible_.clear();
  eraseElements(erased);
  afterSelectionOperation();
}

void TLKWhiteboard::handlePanGesture(ui::PanGesture& pan) {
  if (!scrollEnabled_) return;
  if (pan.state != ui::GestureState::Began && pan.state != ui::GestureState::Changed &&
      pan.state != ui::GestureState::Ended) {
    return;
  }
  if (pageHeightRatio_ < 0) {
    TLK_LOG(logger_, TLKLogLevelWarning, "wb: invalid pageHeightRatio:%f < 0, *****", pageHeightRatio_);
    return;
  }
  const bool ended = pan.state == ui::GestureState::Ended;
  // The content height is pages times page height, and a page is viewWidth_ times
  // pageHeightRatio_; e.g. width 400, ratio 1.5, 3 pages and view height 600 give 1800 and a
  // largest offset of 1200.
  const double total = viewWidth_ * pageHeightRatio_ * numPages_;
  const double maxY = std::max(0.0, total - viewHeight_);
  // Dragging down, a positive translation, scrolls toward the top; a non-finite translation counts
  // as 0.
  double y = contentOffset_.y - (std::isfinite(pan.translation.y) ? pan.translation.y : 0);
  y = std::clamp(y, 0.0, maxY);
  // The translation is reset, so each callback carries only the movement since the last one.
  pan.setTranslation({0, 0});
  const ui::Point offset{contentOffset_.x, y};
  scrollToOffset(offset, ended);
  reportPageOfOffsetY(y);
  // An open input view follows its text as the board scrolls.
  if (textInputView_.firstResponder && currentTextElement_) {
    const ui::Rect r = unNormRect(currentTextElement_->rectWithOffset());
    textInputView_.frame =
        ui::Rect::make(r.x() - 5 - offset.x, r.y() - 8 - y, r.width() + 10, r.height() + 16);
  }
  // Peers get the offset normalized by the view width.
  if (enableSyncOffset_) sendLocal(builder().scrollTo(offset * (1 / viewWidth_), ended));
}

bool TLKWhiteboard::gestureRecognizerShouldBegin(const ui::PinchGesture& pinch) {
  // A pinch begins only in edit mode, and only on a selected image or combination under the
  // fingers.
  if (!pinchGestureRecognizer_ || currentMode_ != kModeEdit) return false;
  const ui::Point at = normPoint(pinch.location);
  return std::any_of(mySelectedElements_.begin(), mySelectedElements_.end(), [&](const ElementPtr& e) {
    return (e->type == TLKWhiteboardElementTypeImage || e->type == TLKWhiteboardElementTypeCombination) &&
           e->rectWithOffset().contains(at);
  });
}

}  // namespace tlk
