/*
 * Drives the two debug labels. `pictureReceived` updates the size text and counts pictures, and a
 * one-second main-queue timer turns that count into an fps text. `setEnabled` and `windowChanged`
 * start the timer only when the info is enabled and the view is in a window, and cancel it
 * otherwise.
 */
#include "Video/OpenGL/TLKGLDebugInfo.h"

#include "Runtime/Format.h"

namespace tlk {

namespace {
constexpr double kLabelHeight = 13;
constexpr double kLabelSpacing = 14;
}  // namespace

void TLKGLDebugInfo::layout(double viewWidth) {
  labelSize_.frame = ui::Rect::make(0, 0, viewWidth, kLabelHeight);
  labelFrame_.frame = ui::Rect::make(0, kLabelSpacing, viewWidth, kLabelHeight);
}

void TLKGLDebugInfo::setEnabled(bool enabled, bool inWindow) {
  enabled_ = enabled;
  labelSize_.hidden = labelFrame_.hidden = !enabled;
  if (enabled && inWindow) {
    startTimer();
  } else {
    timerFrame_.cancel();
  }
}

void TLKGLDebugInfo::windowChanged(bool inWindow) {
  if (!inWindow) {
    timerFrame_.cancel();
  } else if (enabled_) {
    startTimer();
  }
}

void TLKGLDebugInfo::pictureReceived(int width, int height) {
  labelSize_.text = format("%.f * %.f", double(width), double(height));
  ++frameCount_;
}

void TLKGLDebugInfo::startTimer() {
  // A running timer is kept, so there is never a second timer and the count is not reset
  // mid-second.
  if (!timerFrame_.isCancelled()) return;
  frameCount_ = 0;
  // The timer dies with this object: the destructor cancels it.
  timerFrame_ = mainQueue_.every(1.0, [this] {
    labelFrame_.text = format("%d fps", frameCount_);
    frameCount_ = 0;
  });
}

}  // namespace tlk
