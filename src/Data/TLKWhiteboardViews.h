#pragma once

#include <memory>

#include "Platform/UI/Geometry.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/TextView.h"

namespace tlk {

// A peer's laser pointer: an 18 × 18 point picture over the board.
struct TLKWhiteboardPointerView {
  static constexpr double kSide = 18;
  std::shared_ptr<const ui::Image> image;
  ui::Point center;
  // Length of the animation of the last move, in seconds; 0 for a jump.
  double lastAnimationSeconds = 0;
  int moves = 0;
  bool hidden = false;

  void moveTo(ui::Point to, double animationSeconds) {
    center = to;
    lastAnimationSeconds = animationSeconds;
    ++moves;
  }
  ui::Rect frame() const { return ui::Rect::make(center.x - kSide / 2, center.y - kSide / 2, kSide, kSide); }
};

// The platform's text input over the text being typed locally: grey, half transparent, not
// scrollable, hidden while nothing is typed.
struct TLKWhiteboardTextInputView : ui::TextView {
  double lastAnimationSeconds = 0;

  TLKWhiteboardTextInputView() {
    frame = ui::Rect::make(200, 100, 100, 50);
    backgroundColor = {0.5, 0.5, 0.5, 0.5};
    scrollEnabled = false;
    hidden = true;
    style.lineBreakMode = ui::LineBreakMode::Clip;
  }
};

}  // namespace tlk
