// How an element draws itself for a page of the board.
#include <algorithm>
#include <cmath>
#include <limits>

#include "Data/TLKBytesDescription.h"
#include "Data/TLKWhiteboardBoard.h"
#include "Data/TLKWhiteboardElement.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/ImageContext.h"
#include "Transport/TLKLog.h"

namespace tlk {

namespace {

// Used as a width that never wraps text.
constexpr double kUnbounded = std::numeric_limits<float>::max();
constexpr double kNickNameFontSize = 16;

// Types whose selection is drawn as a dashed box rather than along a path.
bool drawsAsBox(int32_t type) {
  return type == TLKWhiteboardElementTypeImage || type == TLKWhiteboardElementTypeText ||
         type == TLKWhiteboardElementTypeCombination;
}

// The two-tone dashed outline of a selection: light grey, then dark grey shifted by one dash.
void strokeDashedTwice(ui::GraphicsContext& context, ui::BezierPath path, double dash) {
  // The second pass shifts the dash phase by one dash, so the dark dashes fill the light ones'
  // gaps. The path is taken by value, so changing its dashes leaves the caller's path alone.
  path.setLineDash({dash, dash}, 0);
  context.strokePath(path, ui::Color::lightGray());
  path.setLineDash({dash, dash}, dash);
  context.strokePath(path, ui::Color::darkGray());
}

std::optional<std::string_view> utf8Text(const std::shared_ptr<std::vector<uint8_t>>& data) {
  if (!data) return std::nullopt;
  // The view is not checked for valid UTF-8 and lives only as long as the buffer.
  return std::string_view(reinterpret_cast<const char*>(data->data()), data->size());
}

ui::Rect relativeTo(const ui::Rect& r, const ui::Rect& page) {
  return r.offsetBy(-page.x(), -page.y());
}

}  // namespace

// Each point plus the offset is un-normalised by the board and shifted by the page origin; the
// transform is not applied here. A doodle draws quadratic curves to the midpoints of successive
// points, using each raw point as the control point. It also stores the last midpoint and last
// point in prevPoint and prevTouchPoint, so calling it changes element state. For a circle the
// radius is half the larger side. Example: first (0,0), last (10,4) give r=5, centre (5,2) and
// oval (0,-3,10,10).
std::optional<ui::BezierPath> TLKWhiteboardElement::bezierPathInRect(const ui::Rect& pageRect) {
  auto board = whiteboard.lock();
  if (!board) return std::nullopt;
  const auto pts = points();
  if (pts.empty()) return std::nullopt;
  auto at = [&](ui::Point p) { return board->unNormPoint(p + offset) - pageRect.origin; };
  const ui::Point first = at(pts.front()), last = at(pts.back());

  ui::BezierPath path;
  switch (type) {
    case TLKWhiteboardElementTypeDoodle: {
      path.moveTo(first);
      // The zero-length segment lets a one-point stroke show as a dot through its round cap.
      path.lineTo(first);
      ui::Point raw = first;
      for (size_t i = 1; i < pts.size(); ++i) {
        const ui::Point q = at(pts[i]);
        const ui::Point mid = (raw + q) * 0.5;
        path.quadCurveTo(mid, raw);
        prevPoint = mid;
        raw = q;
        prevTouchPoint = raw;
      }
      break;
    }
    case TLKWhiteboardElementTypeLine:
      path.moveTo(first);
      path.lineTo(first);
      if (pts.size() > 1) path.lineTo(last);
      break;
    case TLKWhiteboardElementTypeRectangle:
      path.appendRect(ui::Rect::spanning(first, last));
      break;
    case TLKWhiteboardElementTypeCircle: {
      const double r = std::max(std::fabs(first.x - last.x), std::fabs(first.y - last.y)) / 2;
      const ui::Point c = (first + last) * 0.5;
      path.appendOval(ui::Rect::make(c.x - r, c.y - r, 2 * r, 2 * r));
      break;
    }
    case TLKWhiteboardElementTypeEllipse:
      path.appendOval(ui::Rect::spanning(first, last));
      break;
    default:
      return std::nullopt;
  }
  path.setLineWidth(board->lineWidthOfSize(size));
  path.setLineJoin(ui::LineJoin::Round);
  path.setLineCap(ui::LineCap::Round);
  return path;
}

// Skips inactive elements and elements without a board. Pictures are loaded lazily. A group's
// drawn image is cached in `image` and reused until that member is cleared. After the body, box
// types get a selection box when selected, and the editor's name is drawn when someone else is
// changing the element.
void TLKWhiteboardElement::renderToCurrentContextInRect(ui::GraphicsContext& context,
                                                        const ui::Rect& pageRect) {
  if (!isActive()) return;
  auto board = whiteboard.lock();
  if (!board) return;
  if (TLKIsStrokeType(type)) {
    renderStroke(context, pageRect, *board);
  } else if (type == TLKWhiteboardElementTypeImage) {
    loadPictureIfNeeded(*board);
    if (auto picture = decodedPicture()) renderPicture(context, pageRect, *board, picture);
  } else if (type == TLKWhiteboardElementTypeText) {
    renderText(context, pageRect, *board);
  } else if (type == TLKWhiteboardElementTypeCombination) {
    if (!image) image = drawCacheForCombinataionElement();
    if (image) renderPicture(context, pageRect, *board, image);
  }
  if (isSelected() && drawsAsBox(type)) strokeSelectionRect(context, pageRect, *board, 1, 5);
  renderNickName(context, pageRect, *board);
}

void TLKWhiteboardElement::renderStroke(ui::GraphicsContext& context, const ui::Rect& pageRect,
                                        TLKWhiteboardBoard& board) {
  // Needs at least one whole point.
  if (!data || data->size() < 8) {
    TLK_LOG(board.logger(), TLKLogLevelError, "wb: incorrect element with data: %@",
            data ? TLKBytesDescription{*data}.description() : "(null)");
    return;
  }
  auto path = bezierPathInRect(pageRect);
  if (!path) return;
  if (color == 0) {
    // An eraser stroke removes what lies below it in the page cache.
    context.saveGState();
    context.setBlendMode(ui::BlendMode::Clear);
    context.strokePath(*path, ui::Color::black());
    context.restoreGState();
  } else {
    context.strokePath(*path, ui::Color::fromARGB(static_cast<uint32_t>(color)));
  }
  // Selected strokes get a dashed outline that follows the stroke's shape instead of a box.
  if (isSelected()) strokeDashedTwice(context, path->strokedOutline(), 5);
}

void TLKWhiteboardElement::renderPicture(ui::GraphicsContext& context, const ui::Rect& pageRect,
                                         TLKWhiteboardBoard& board,
                                         const std::shared_ptr<const ui::Image>& picture) {
  // Places the image in the unrotated rectangle and rotates it about that rectangle's centre,
  // matching how rectWithOffset computes the bounds.
  const ui::Rect r = relativeTo(board.unNormRect(rectWithOffsetWithoutTransform()), pageRect);
  const ui::Point c = r.center();
  context.saveGState();
  context.translateBy(c.x, c.y);
  context.concatCTM(transform);
  context.translateBy(-c.x, -c.y);
  context.drawImage(*picture, r);
  context.restoreGState();
}

void TLKWhiteboardElement::renderText(ui::GraphicsContext& context, const ui::Rect& pageRect,
                                      TLKWhiteboardBoard& board) {
  const auto text = utf8Text(data);
  if (!text) return;
  // Text is placed in the rotated bounding box but drawn without rotation.
  const ui::Rect r = relativeTo(board.unNormRect(rectWithOffset()), pageRect);
  const ui::TextStyle style{{board.currentTextFont(), board.textSizeOfSize(size)},
                            ui::Color::fromARGB(static_cast<uint32_t>(color)),
                            ui::LineBreakMode::WordWrap,
                            ui::TextAlignment::Left};
  context.drawText(*text, style, ui::Rect::make(r.x(), r.y(), r.width(), r.height() + 20));
}

void TLKWhiteboardElement::renderNickName(ui::GraphicsContext& context, const ui::Rect& pageRect,
                                          TLKWhiteboardBoard& board) {
  // Shown only while another user is changing the element and the board's activity track mode is
  // 1. The name is measured on one line and drawn at the top-left of the element's bounds.
  if (!isChangingByOthers() || board.userActivityTrackMode() != 1) return;
  const std::string name = board.nickNameOfUid(selectedUid);
  const ui::TextStyle style{ui::Font::system(kNickNameFontSize), ui::Color::gray(), ui::LineBreakMode::Clip,
                            ui::TextAlignment::Left};
  const ui::Size box = ui::measureText(name, style, kUnbounded);
  const ui::Rect r = relativeTo(board.unNormRect(rectWithOffset()), pageRect);
  context.drawText(name, style, ui::Rect{r.origin, box});
}

void TLKWhiteboardElement::strokeSelectionRect(ui::GraphicsContext& context, const ui::Rect& pageRect,
                                               TLKWhiteboardBoard& board, double lineWidth, double dash) {
  const ui::Rect r = relativeTo(board.unNormRect(rectWithOffset()), pageRect);
  // Shrinking the rect by one point and shifting it half a point keeps a 1-point line inside the
  // box.
  ui::BezierPath path =
      ui::BezierPath::rect(ui::Rect::make(r.x() + 0.5, r.y() + 0.5, r.width() - 1, r.height() - 1));
  path.setLineWidth(lineWidth);
  strokeDashedTwice(context, std::move(path), dash);
}

// Draws only the selection outline. Locked elements get a thicker line with longer dashes (2.5 and
// 10 against 1 and 5). Stroke types need at least one whole point.
void TLKWhiteboardElement::renderToCurrentContextInRectWithOnlyRect(ui::GraphicsContext& context,
                                                                    const ui::Rect& pageRect) {
  if (!isSelected()) return;
  auto board = whiteboard.lock();
  if (!board) return;
  const bool locked = lockStatus == 1;
  const double dash = locked ? 10 : 5;
  const double lineWidth = locked ? 2.5 : 1;
  if (TLKIsStrokeType(type)) {
    if (!data || data->size() < 8) {
      TLK_LOG(board->logger(), TLKLogLevelError, "wb: incorrect element with data: %@",
              data ? TLKBytesDescription{*data}.description() : "(null)");
      return;
    }
    auto path = bezierPathInRect(pageRect);
    if (!path) return;
    ui::BezierPath outline = path->strokedOutline();
    outline.setLineWidth(lineWidth);
    strokeDashedTwice(context, std::move(outline), dash);
  } else if (drawsAsBox(type)) {
    strokeSelectionRect(context, pageRect, *board, lineWidth, dash);
  }
}

// Unions the bounds of the active members, un-normalises the result, and draws each active member
// into a bitmap of that size at screen scale. The union's corner serves as the page origin, so
// members keep their relative positions. Returns null when there is no board, the element is not a
// group, it has no members, or none is active.
std::shared_ptr<const ui::Image> TLKWhiteboardElement::drawCacheForCombinataionElement() {
  auto board = whiteboard.lock();
  if (!board) return nullptr;
  if (type != TLKWhiteboardElementTypeCombination) {
    TLK_LOG(board->logger(), TLKLogLevelError, "wb: can not draw cache for not combination element");
    return nullptr;
  }
  if (!subElements) return nullptr;
  ui::Rect u = ui::Rect::null();
  for (const auto& m : *subElements) {
    if (m->isActive()) u = u.unionWith(m->rectWithOffset());
  }
  if (u.isNull()) return nullptr;
  const ui::Rect area = board->unNormRect(u);
  auto bitmap = ui::ImageContext::make(area.size, false, board->screenScale());
  if (!bitmap) return nullptr;
  for (const auto& m : *subElements) {
    if (!m->isActive()) continue;
    // A member without a board draws nothing, so each member gets the group's board first.
    m->whiteboard = whiteboard;
    m->renderToCurrentContextInRect(bitmap->context(), area);
  }
  return bitmap->image();
}

// Wraps at maxWidth using the board's text font and size. Without a board or text the result is a
// zero size.
ui::Size TLKWhiteboardElement::textSizeBaseWidth(double maxWidth) const {
  auto board = whiteboard.lock();
  const auto text = utf8Text(data);
  if (!board || !text) return {};
  const ui::TextStyle style{{board->currentTextFont(), board->textSizeOfSize(size)},
                            ui::Color::fromARGB(static_cast<uint32_t>(color)),
                            ui::LineBreakMode::WordWrap,
                            ui::TextAlignment::Left};
  return ui::measureText(*text, style, maxWidth);
}

ui::Size TLKWhiteboardElement::textSizesingleLine() const {
  // An unbounded width keeps the text on one line.
  return textSizeBaseWidth(kUnbounded);
}

}  // namespace tlk
