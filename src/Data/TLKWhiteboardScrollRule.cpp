// A peer's `Operation` "scrollTo": follow its scrolling.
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
constexpr double kTextInputFollowSeconds = 0.35;
constexpr double kPopMenuAfterScrollSeconds = 0.4;
}  // namespace

void TLKWhiteboard::receiveOperation(const TLKWhiteboardCommand& c) {
  if (dict::getString(c.dict(), wbkey::kOp) != kTLKWhiteboardOpScrollTo) {
    TLK_LOG(logger_, TLKLogLevelWarning, "wb: unknow command: %@", describe(c));
    return;
  }
  const double w = viewWidth_;
  const double x = static_cast<double>(dict::getInt64(c.dict(), wbkey::kOx).value_or(0)) / 100000.0 * w;
  const double y = static_cast<double>(dict::getInt64(c.dict(), wbkey::kOy).value_or(0)) / 100000.0 * w;
  const bool animated = dict::getBool(c.dict(), wbkey::kAnimation).value_or(false);
  contentOffset_ = {x, y};
  display_->scrollTo(contentOffset_, animated);

  if (textInputView_.firstResponder && currentTextElement_) {
    const ui::Rect r = unNormRect(currentTextElement_->rectWithOffset());
    textInputView_.frame = ui::Rect::make(r.x() - 5 - x, r.y() - 8 - y, r.width() + 10, r.height() + 16);
    textInputView_.lastAnimationSeconds = animated ? kTextInputFollowSeconds : 0;
  }

  if (pageHeightRatio_ < 0) {
    TLK_LOG(logger_, TLKLogLevelWarning, "wb: invalid pageHeightRatio:%f < 0, *****", pageHeightRatio_);
  }
  const double pageHeight = pageHeightRatio_ * w;
  double page = pageHeight == 0 ? 0 : y / pageHeight;
  if (std::isnan(page)) page = 0;
  if (auto app = appDelegate_.lock()) app->scrollToPageNumber(*this, page);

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
