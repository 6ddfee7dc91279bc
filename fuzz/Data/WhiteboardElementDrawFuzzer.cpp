// Draws an element as it arrives in binary form (group pieces, sync answers) onto a page: strokes
// with any points and sizes, texts with any bytes, pictures with any data, groups of groups, rects
// far outside the page. Drawing must hold and stay within bounded memory whatever the element says.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "Data/TLKWhiteboard.h"
#include "Data/TLKWhiteboardElement.h"
#include "Platform/UI/ImageContext.h"
#include "Runtime/SimRuntime.h"
#include "Transport/TLKLog.h"

namespace {

void adopt(const std::shared_ptr<tlk::TLKWhiteboardElement>& e,
           const std::shared_ptr<tlk::TLKWhiteboard>& board, int depth) {
  e->whiteboard = board;
  if (e->subElements && depth < 8)
    for (const auto& sub : *e->subElements) adopt(sub, board, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static tlk::TLKLogger logger;
  static tlk::SimRuntime rt;
  static auto board = tlk::TLKWhiteboard::create({.runtime = &rt, .logger = &logger, .viewWidth = 96}, 1);
  static auto page = tlk::ui::ImageContext::make({96, 96}, false, 1);
  auto element = tlk::TLKWhiteboardElement::initWithData({data, size}, logger);
  if (!element) return 0;
  adopt(element, board, 0);
  element->renderToCurrentContextInRect(page->context(), tlk::ui::Rect::make(0, 0, 96, 96));
  element->renderToCurrentContextInRectWithOnlyRect(page->context(), tlk::ui::Rect::make(-40, 10, 96, 96));
  rt.runUntilIdle();
  return 0;
}
