#pragma once

#include <string>

#include "Platform/UI/Color.h"
#include "Platform/UI/Geometry.h"
#include "Platform/UI/TextStyle.h"

namespace tlk::ui {

// A multi-line text input floating over another view. The text is what the user typed, as UTF-8;
// the owner drives focus and reads the text when told it changed.
struct TextView {
  Rect frame;
  std::string text;
  TextStyle style;
  Color backgroundColor = Color::white();
  bool hidden = false;
  bool editable = true;
  bool scrollEnabled = true;
  bool firstResponder = false;
  // Space between the frame and the text: left, top, and the totals across and down.
  double insetLeft = 5, insetTop = 8, insetWidth = 10, insetHeight = 16;

  void becomeFirstResponder() {
    firstResponder = true;
    hidden = false;
  }
  void resignFirstResponder() { firstResponder = false; }
  // The frame size that shows the whole text within `maxWidth` points of text width.
  Size sizeThatFits(double maxWidth) const;
};

}  // namespace tlk::ui
