#pragma once

#include <memory>

#include "Platform/UI/Geometry.h"
#include "Platform/UI/Image.h"

namespace tlk {

// A peer's laser pointer: an 18 × 18 point picture over the board.
struct TLKWhiteboardPointerView {
  static constexpr double kSide = 18;
  std::shared_ptr<const ui::Image> image;
  ui::Point center;
  // Length of the animation of the last move, in seconds; 0 for a jump.
  double lastAnimationSeconds = 0;
  int moves = 0;

  void moveTo(ui::Point to, double animationSeconds) {
    center = to;
    lastAnimationSeconds = animationSeconds;
    ++moves;
  }
  ui::Rect frame() const { return ui::Rect::make(center.x - kSide / 2, center.y - kSide / 2, kSide, kSide); }
};

// The platform's text input over the text being typed locally.
struct TLKWhiteboardTextInputView {
  bool firstResponder = false;
  bool hidden = true;
  ui::Rect frame;  // board points
  double lastAnimationSeconds = 0;

  void becomeFirstResponder() {
    firstResponder = true;
    hidden = false;
  }
  void resignFirstResponder() { firstResponder = false; }
};

}  // namespace tlk
