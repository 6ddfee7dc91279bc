/*
 * Maps a normalised rectangle to the half-open range of pages it touches, and derives page, cell
 * and line-spacing heights from the width and page height ratio. Doubles become int32 by
 * truncation that saturates at the int32 limits.
 */
#include "Data/TLKWhiteboardPageGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tlk {

namespace {

int32_t saturatedTrunc(double v) {
  // NaN becomes the smallest int32, which isValid rejects as a negative start.
  if (std::isnan(v)) return std::numeric_limits<int32_t>::min();
  constexpr double lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(std::clamp(std::trunc(v), lo, hi));
}

}  // namespace

TLKWhiteboardPageRange TLKWhiteboardPageRange::clamped(int32_t numPages) const {
  return {std::clamp(start, 0, std::max(numPages, 0)), std::clamp(end, 0, std::max(numPages, 0))};
}

TLKWhiteboardPageRange TLKPageRangeOfRect(const ui::Rect& normRect, double pageHeightRatio) {
  const ui::Rect r = normRect.standardized();
  // Example: y = 0.5, h = 0.3, ratio 0.4 gives start trunc(1.25) = 1 and end trunc(0.8 / 0.4 + 1)
  // = 3, so pages 1 and 2.
  return {saturatedTrunc(r.y() / pageHeightRatio),
          saturatedTrunc((r.y() + r.height()) / pageHeightRatio + 1)};
}

double TLKPageHeight(double width, double pageHeightRatio) {
  return pageHeightRatio * width;
}

double TLKPageCellHeight(double width, double pageHeightRatio) {
  return std::ceil(std::max(pageHeightRatio, 0.0) * width);
}

double TLKPageLineSpacing(double width, double pageHeightRatio) {
  return TLKPageHeight(width, std::max(pageHeightRatio, 0.0)) - TLKPageCellHeight(width, pageHeightRatio);
}

}  // namespace tlk
