/*
 * Geometry helpers of the board. They turn view rectangles into board units and build rectangles
 * from two drag points. They also scale line widths and find element versions in the element list
 * by user id and element id, matched on timestamp or type.
 */
#include <algorithm>
#include <cmath>

#include "Data/TLKWhiteboard.h"

namespace tlk {

ui::Rect TLKWhiteboard::normRect(const ui::Rect& r) const {
  // Shifts by the content offset, then divides by viewWidth_. With viewWidth_ 500 and offset
  // (0,100), a 100×100 rect at (50,0) becomes (0.1, 0.2, 0.2, 0.2).
  return ui::Rect::make((r.x() + contentOffset_.x) / viewWidth_, (r.y() + contentOffset_.y) / viewWidth_,
                        r.width() / viewWidth_, r.height() / viewWidth_);
}

ui::Rect TLKWhiteboard::rectOfPoint(ui::Point a, ui::Point b) {
  return ui::Rect::make(std::min(a.x, b.x), std::min(a.y, b.y), std::abs(a.x - b.x), std::abs(a.y - b.y));
}

ui::Rect TLKWhiteboard::circleRectOfPoint(ui::Point a, ui::Point b) {
  // The square takes the larger of the two spans and is centred on the midpoint, so points (0,0)
  // and (4,2) give a 4×4 square at (0,-1).
  const double side = std::max(std::abs(a.x - b.x), std::abs(a.y - b.y));
  const ui::Point mid{(a.x + b.x) / 2, (a.y + b.y) / 2};
  return ui::Rect::make(mid.x - side / 2, mid.y - side / 2, side, side);
}

double TLKWhiteboard::lineWidthOfSize(int32_t size) const {
  // size is taken in thousandths of viewWidth_, but the result is never thinner than one device
  // pixel; with viewWidth_ 800, size 5 gives 4 points.
  return std::max(viewWidth_ * size / 1000, 1 / screenScale_);
}

std::optional<size_t> TLKWhiteboard::findVersion(const TLKWhiteboardVersionRef& ref) const {
  return elements_.findLast(ref.euid, ref.eid,
                            [&](const TLKWhiteboardElement& e) { return e.timestamp == ref.ts; });
}

TLKWhiteboardElement* TLKWhiteboard::versionOf(const TLKWhiteboardVersionRef& ref) const {
  return elements_.lastMatching(ref.euid, ref.eid,
                                [&](const TLKWhiteboardElement& e) { return e.timestamp == ref.ts; });
}

// Unlike versionOf, this also requires Normal status besides the matching timestamp.
TLKWhiteboardElement* TLKWhiteboard::findNormalVersionForward(const TLKWhiteboardVersionRef& ref) const {
  return elements_.firstMatching(ref.euid, ref.eid, [&](const TLKWhiteboardElement& e) {
    return e.timestamp == ref.ts && e.status == TLKWhiteboardElementStatusNormal;
  });
}

TLKWhiteboardElement* TLKWhiteboard::findByIdAndType(int64_t uid, int32_t eid, int32_t type) const {
  return elements_.lastMatching(uid, eid, [&](const TLKWhiteboardElement& e) { return e.type == type; });
}

}  // namespace tlk
