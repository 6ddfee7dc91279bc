// Which buttons the selection menu shows and where it stands.
#include <algorithm>

#include "Data/TLKWhiteboard.h"
#include "Data/TLKWhiteboardDisplay.h"
#include "Data/TLKWhiteboardElementPopMenus.h"

namespace tlk {

namespace {

using Bits = TLKWhiteboardElementPopMenus::Bit;
// Room the menu needs below or above the selection (points).
constexpr double kMenuRoom = 60;
constexpr double kMenuGap = 10;
constexpr double kMenuBottomInset = 50;

}  // namespace

void TLKWhiteboard::setPopMenu(std::shared_ptr<TLKWhiteboardElementPopMenusProtocol> menu) {
  popMenu_ = std::move(menu);
  // A newly set menu starts hidden until updatePopMenu places it.
  if (popMenu_) popMenu_->setHidden(true);
}

void TLKWhiteboard::updatePopMenu() {
  // An empty selection hides both this menu and the display's.
  if (mySelectedElements_.empty()) {
    if (popMenu_) popMenu_->setHidden(true);
    display_->hidePopMenu();
    return;
  }
  display_->updatePopMenu();
  if (!popMenu_) return;
  const ElementPtr& first = mySelectedElements_.front();
  int32_t bits = 0;
  // A single selection is judged by its place among active elements. The lowest gets only kTop,
  // the highest only kBottom, one between gets both, and a sole active element gets neither.
  if (mySelectedElements_.size() == 1) {
    const auto& all = elements_.all();
    auto bottom = std::find_if(all.begin(), all.end(), [](const ElementPtr& e) { return e->isActive(); });
    auto top = std::find_if(all.rbegin(), all.rend(), [](const ElementPtr& e) { return e->isActive(); });
    const bool isBottom = bottom != all.end() && *bottom == first;
    const bool isTop = top != all.rend() && *top == first;
    if (isBottom && !isTop) bits |= Bits::kTop;
    if (isTop && !isBottom) bits |= Bits::kBottom;
    if (!isBottom && !isTop) bits |= Bits::kTop | Bits::kBottom;
  } else {
    bits |= Bits::kTop | Bits::kBottom;
  }
  ui::Rect area = ui::Rect::null();
  for (const auto& e : mySelectedElements_) {
    // A lockStatus of 1 adds unlock and any other value adds lock, so a mixed selection offers
    // both.
    bits |= e->lockStatus == 1 ? Bits::kUnlock : Bits::kLock;
    if (e->type == TLKWhiteboardElementTypeCombination) bits |= Bits::kDecombine;
    area = area.unionWith(e->rectWithOffset());
  }
  if (mySelectedElements_.size() >= 2) bits |= Bits::kCombine;
  // Rotation depends only on the first selected element.
  if (first->type == TLKWhiteboardElementTypeCombination || first->type == TLKWhiteboardElementTypeImage) {
    bits |= Bits::kRotateLeft | Bits::kRotateRight;
  }
  bits |= Bits::kCopy | Bits::kDelete;
  if (!myCopiedElements_.empty()) bits |= Bits::kPaste;
  // A menu that reports zero buttons stays hidden.
  if (popMenu_->setElementPopMenus(bits) == 0) {
    popMenu_->setHidden(true);
    return;
  }
  // Subtracting the content offset turns board points into view coordinates.
  const ui::Rect r = unNormRect(area).offsetBy(-contentOffset_.x, -contentOffset_.y);
  const ui::Size b = boardSize();
  const ui::Size m = popMenu_->frame().size;
  // The menu is centred on the selection and then kept within the board's width.
  double x = std::max(r.center().x - m.width / 2, 0.0);
  if (x + m.width > b.width) x = b.width - m.width;
  double y;
  // It goes below when more than 60 points remain under the selection, else above when the top is
  // over 60 and on screen, else 50 above the bottom. Board height 800 with a selection spanning
  // 700–780 gives y = 640.
  if (b.height - r.maxY() > kMenuRoom) {
    y = r.maxY() + kMenuGap;
  } else if (r.minY() > kMenuRoom && r.minY() < b.height) {
    y = r.minY() - kMenuRoom;
  } else {
    y = b.height - kMenuBottomInset;
  }
  popMenu_->setFrame(ui::Rect::make(x, y, m.width, m.height));
  popMenu_->setHidden(false);
}

}  // namespace tlk
