#include "Platform/UI/TextView.h"

#include <algorithm>

namespace tlk::ui {

Size TextView::sizeThatFits(double maxWidth) const {
  const Size text = measureText(this->text, style, std::max(maxWidth, 1.0));
  // An empty line still takes one line's height so that the caret shows.
  const double lineHeight = style.font.pointSize * 1.2;
  return {std::min(text.width, std::max(maxWidth, 1.0)) + insetWidth,
          std::max(text.height, lineHeight) + insetHeight};
}

}  // namespace tlk::ui
