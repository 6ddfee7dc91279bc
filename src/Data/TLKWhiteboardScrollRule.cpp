// Scrolling: a peer's `Operation` "scrollTo", and the offset a whole board arrives with.
#include <cmath>

#include "Data/TLKWhiteboard.h"
#include "Data/TLKWhiteboardAppDelegate.h"
#include "Data/TLKWhiteboardCommand.h"
#include "Data/TLKWhiteboardDisplay.h"
#include "Runtime/Dict.h"
#include "Runtime/Runtime.h"
#include "Transport/TLKLog.h"

namespace tlk {

namespace {
// Duration given to the text input's move when the scroll is animated.
constexpr double kTextInputFollowSeconds = 0.35;
// Delay before the menu is repositioned after an animated scroll.
constexpr double kPopMenuAfterScrollSeconds = 0.4;
}  // namespace

void TLKWhiteboard::scrollToOffset(ui::Point offset, bool animated) {
  // The offset is stored before the display scrolls, so anything called back during the scroll
  // reads the new value.
  contentOffset_ = offset;
  display_->scrollTo(contentOffset_, animated);
}

void TLKWhiteboard::reportPageOfOffsetY(double y) {
  // A negative ratio is only warned about; the page computed from it is then negative.
  if (pageHeightRatio_ < 0) {
    TLK_LOG(logger_, TLKLogLevelWarning, "wb: invalid pageHeightRatio:%f < 0, *****", pageHeightRatio_);
  }
  const double pageHeight = pageHeightRatio_ * viewWidth_;
  // A zero page height gives page 0 instead of dividing by it.
  double page = pageHeight == 0 ? 0 : y / pageHeight;
  if (std::isnan(page)) page = 0;
  if (auto app = appDelegate_.lock()) app->scrollToPageNumber(*this, page);
}

void TLKWhiteboard::receiveOperation(const TLKWhiteboardCommand& c) {
  // Only scrollTo is handled; any other op is logged and ignored.
  if (dict::getString(c.dict(), wbkey::kOp) != kTLKWhiteboardOpScrollTo) {
    TLK_LOG(logger_, TLKLogLevelWarning, "wb: unknow command: %@", describe(c));
    return;
  }
  const ui::Point offset = TLKReadScrollOffset(c.dict(), viewWidth_);
  const double x = offset.x, y = offset.y;
  const bool animated = dict::getBool(c.dict(), wbkey::kAnimation).value_or(false);
  scrollToOffset(offset, animated);

  if (textInputView_.firstResponder && currentTextElement_) {
    const ui::Rect r = unNormRect(currentTextElement_->rectWithOffset());
    // The input box follows its element with 5 points each side and 8 above and below. An element
    // at board points (50, 300), 100 × 20, with offset y 200 gets (45, 92, 110, 36).
    textInputView_.frame = ui::Rect::make(r.x() - 5 - x, r.y() - 8 - y, r.width() + 10, r.height() + 16);
    textInputView_.lastAnimationSeconds = animated ? kTextInputFollowSeconds : 0;
  }
  reportPageOfOffsetY(y);

  // Without animation the menu is updated at once. Otherwise it is updated after the delay,
  // holding the board only weakly.
  if (!animated) {
    display_->updatePopMenu();
    return;
  }
  std::weak_ptr<TLKWhiteboard> weak = weak_from_this();
  runtime_.mainQueue().after(kPopMenuAfterScrollSeconds, [weak] {
    if (auto self = weak.lock()) self->display_->updatePopMenu();
  });
}

}  // namespace tlk
