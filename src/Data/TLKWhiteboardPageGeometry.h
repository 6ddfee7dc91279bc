#pragma once

#include <cstdint>

#include "Platform/UI/Geometry.h"

namespace tlk {

// Pages [start, end) that a normalised rectangle touches.
struct TLKWhiteboardPageRange {
  int32_t start = 0;
  int32_t end = 0;

  bool isValid(int32_t numPages) const {
    return start >= 0 && end >= 0 && end <= numPages && start <= numPages;
  }
  // Limited to 0 … numPages at both ends.
  TLKWhiteboardPageRange clamped(int32_t numPages) const;
};

// start = trunc(y / r), end = trunc((y + h) / r + 1); values beyond 32 bits saturate (and are then
// invalid for any board) instead of overflowing.
TLKWhiteboardPageRange TLKPageRangeOfRect(const ui::Rect& normRect, double pageHeightRatio);

// A page is r × W tall; a cell is rounded up to whole points and rows overlap by the difference.
double TLKPageHeight(double width, double pageHeightRatio);
double TLKPageCellHeight(double width, double pageHeightRatio);
double TLKPageLineSpacing(double width, double pageHeightRatio);

}  // namespace tlk
