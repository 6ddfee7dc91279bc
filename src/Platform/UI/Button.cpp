/*
 * Runs the action for a touch released inside a visible button's frame.
 */
#include "Platform/UI/Button.h"

namespace tlk::ui {

bool Button::touchUpInside(Point point) {
  if (isHidden() || !frame().contains(point)) return false;
  if (action_) action_();
  return true;
}

}  // namespace tlk::ui
