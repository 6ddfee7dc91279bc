#pragma once

#include "Platform/UI/Geometry.h"

namespace tlk {

class TLKWhiteboardElement;

// What command processing asks of the board's display: the page caches and cells, the selection
// menu and the page list's scrolling. The page-rendering layer fills it; every call is optional.
// Rectangles are in normalised units.
class TLKWhiteboardDisplay {
 public:
  virtual ~TLKWhiteboardDisplay() = default;
  // Re-render the page caches under the area.
  virtual void redrawCacheForDirtyRect(const ui::Rect& /*rect*/) {}
  // Mark every page cache for re-rendering.
  virtual void redrawAll() {}
  // Show the caches.
  virtual void drawCell() {}
  // Refresh the visible page cells under the area.
  virtual void drawCellInRect(const ui::Rect& /*rect*/) {}
  // Refresh while elements are being changed.
  virtual void drawCellInChanging(const ui::Rect& /*rect*/) {}
  // Add one finished element to the page caches.
  virtual void drawToCacheForElement(const TLKWhiteboardElement& /*element*/) {}
  // Reposition or hide the selection menu.
  virtual void updatePopMenu() {}
  virtual void hidePopMenu() {}
  // Scroll the page list to an offset in board points.
  virtual void scrollTo(ui::Point /*offset*/, bool /*animated*/) {}
};

}  // namespace tlk
