// Draw mode: strokes and shapes sent in pieces while the finger moves, and the laser pointer.
#include <algorithm>

#include "Data/TLKFixedPoint.h"
#include "Data/TLKWhiteboard.h"
#include "Data/TLKWhiteboardCommand.h"
#include "Data/TLKWhiteboardCommandBuilder.h"
#include "Data/TLKWhiteboardDisplay.h"
#include "Runtime/Runtime.h"
#include "Transport/TLKLog.h"

namespace tlk {

namespace {

using Piece = TLKWhiteboardCommandBuilder::Piece;

// A point as the other members read it from the wire, so that every board holds the same bytes.
ui::Point asSent(ui::Point p) {
  const auto x = htonInt(p.x), y = htonInt(p.y);
  return {ntohFloat(std::span<const uint8_t, 4>(x.data(), 4)),
          ntohFloat(std::span<const uint8_t, 4>(y.data(), 4))};
}

// A square 2*grow wide centred on p: p (0.5, 0.5) with grow 0.01 gives origin (0.49, 0.49) and
// size 0.02.
ui::Rect pointBox(ui::Point p, double grow) {
  return ui::Rect::make(p.x - grow, p.y - grow, 2 * grow, 2 * grow);
}

constexpr const char* kNoActiveElement =
    "wb: myActiveElement = nil when touch end, should be caused by undo during create element";

}  // namespace

// Starts a Creating element with the current type, pen colour and size and the next eid. It stays
// out of elements_ until its first piece is sent, and the point goes into both its data and
// bufPoints_.
void TLKWhiteboard::strokeBegan(ui::Point norm) {
  const ui::Point p = asSent(norm);
  auto e = std::make_shared<TLKWhiteboardElement>();
  e->whiteboard = weak_from_this();
  e->type = currentElementType_;
  e->wbid = wbid_;
  e->eid = currentEid_++;
  e->uid = uid_;
  e->status = TLKWhiteboardElementStatusCreating;
  e->color = static_cast<int32_t>(currentPenColor_);
  e->size = static_cast<int32_t>(currentPenSize_);
  e->data = std::make_shared<TLKWhiteboardElement::Bytes>();
  TLKWhiteboardElement::appendPoint(*e->data, p);
  // Line width divided by view width, so the box around a point is in the same normalised units as
  // the point.
  const double grow = lineWidthOfSize(e->size) / viewWidth_;
  e->rect = pointBox(p, grow);
  e->currentSliceRect = e->rect;
  e->prevPoint = p;
  e->prevTouchPoint = p;
  firstPoint_ = p;
  bufPoints_.assign(1, p);
  myActiveElement_ = e;
  display_->drawCellInRect(e->currentSliceRect);
}

void TLKWhiteboard::strokeMoved(ui::Point norm) {
  const ElementPtr e = myActiveElement_;
  if (!e) {
    TLK_LOG(logger_, TLKLogLevelInfo, kNoActiveElement);
    return;
  }
  // Once the buffer holds kMaxBufPoints, further moves are dropped until a piece empties it.
  if (bufPoints_.size() >= kMaxBufPoints) return;
  const ui::Point p = asSent(norm);
  bufPoints_.push_back(p);
  TLKWhiteboardElement::appendPoint(*e->data, p);
  const double grow = lineWidthOfSize(e->size) / viewWidth_;
  if (e->type == TLKWhiteboardElementTypeDoodle) {
    // Doodles track the midpoint of the last two touches: (0.2, 0.2) then (0.4, 0.2) gives
    // prevPoint (0.3, 0.2). Shapes span from the first point to this one, as a circle rect or a
    // plain rect.
    e->prevPoint = (e->prevTouchPoint + p) * 0.5;
    e->prevTouchPoint = p;
    e->currentSliceRect = e->currentSliceRect.unionWith(pointBox(p, grow));
  } else {
    e->rect = e->type == TLKWhiteboardElementTypeCircle ? circleRectOfPoint(firstPoint_, p)
                                                        : rectOfPoint(firstPoint_, p);
    e->currentSliceRect = e->currentSliceRect.unionWith(e->rect);
  }
  display_->drawCellInChanging(e->type == TLKWhiteboardElementTypeDoodle
                                   ? e->currentSliceRect
                                   : e->currentSliceRect.unionWith(e->rect));
  const int64_t now = runtime_.clock().monotonicMs();
  // The first move always sends the First piece. After that, a Middle piece goes only when more
  // than kPieceSeconds have passed since the last send and more than two points are waiting.
  const bool first = !e->isChangingBySelf();
  if (first || (now - lastTouchTimeMs_ > kPieceSeconds * 1000 && bufPoints_.size() > 2)) {
    sendStrokePiece(static_cast<int32_t>(first ? Piece::First : Piece::Middle));
  }
}

// Sends the buffered points as one piece and keeps the local element as the others will build it.
void TLKWhiteboard::sendStrokePiece(int32_t pieceValue) {
  const ElementPtr e = myActiveElement_;
  const auto piece = static_cast<Piece>(pieceValue);
  const bool doodle = e->type == TLKWhiteboardElementTypeDoodle;
  // A doodle sends only the area drawn since the last piece; a shape sends its whole rect.
  auto c = builder().strokePiece(e->type, e->eid, static_cast<uint32_t>(e->color), e->size,
                                 doodle ? e->currentSliceRect : e->rect, bufPoints_, piece, e->timestamp);
  const ui::Rect sent = c->rect();
  if (piece == Piece::First) {
    TLK_LOG(logger_, TLKLogLevelInfo, "wb: doodle or shape element:%d begin change in draw mode of create",
            e->eid);
    e->setChangingBySelf(true);
    e->timestamp = c->timestamp();
    // The others start from no area and take the first piece's.
    e->rect = sent;
    elements_.append(e);
  } else if (!bufPoints_.empty()) {
    // The others take a piece's area only when it carries points.
    e->rect = doodle ? e->rect.unionWith(sent) : sent;
  }
  bufPoints_.clear();
  sendLocal(c);
  if (doodle) {
    // The next doodle slice starts as a box around the last touch, so each piece covers only new
    // ink from there.
    const ui::Point at = e->prevTouchPoint;
    e->currentSliceRect = pointBox(at, lineWidthOfSize(e->size) / viewWidth_);
  }
  lastTouchTimeMs_ = runtime_.clock().monotonicMs();
}

// A cancel after pieces went out removes the element here and tells the others; a cancel before
// any piece only repairs the screen. A finished stroke becomes Normal and is drawn into the cache.
void TLKWhiteboard::strokeEnded(bool cancelled) {
  const ElementPtr e = myActiveElement_;
  if (!e) {
    TLK_LOG(logger_, TLKLogLevelInfo, kNoActiveElement);
    bufPoints_.clear();
    return;
  }
  const bool sentBefore = e->isChangingBySelf();
  if (cancelled) {
    if (sentBefore) {
      if (auto i = elements_.indexOf(e.get())) elements_.erase(*i);
      sendStrokePiece(static_cast<int32_t>(Piece::Cancel));
      display_->drawCellInRect(e->rect.unionWith(e->currentSliceRect));
    } else {
      display_->drawCellInRect(e->currentSliceRect);
    }
  } else if (e->data->size() == 8 && !sentBefore) {
    if (e->type != TLKWhiteboardElementTypeDoodle) {
      // A shape needs two points.
      display_->drawCellInRect(e->currentSliceRect);
      e->setChangingBySelf(false);
      myActiveElement_.reset();
      bufPoints_.clear();
      return;
    }
    TLK_LOG(logger_, TLKLogLevelInfo,
            "wb: one dot doodle element:%d begin change in draw mode of create, this is added at touchEnd",
            e->eid);
    sendStrokePiece(static_cast<int32_t>(Piece::First));
    sendStrokePiece(static_cast<int32_t>(Piece::Last));
  } else {
    sendStrokePiece(static_cast<int32_t>(Piece::Last));
  }
  e->setChangingBySelf(false);
  if (!cancelled) {
    e->status = TLKWhiteboardElementStatusNormal;
    display_->drawToCacheForElement(*e);
  }
  myActiveElement_.reset();
  bufPoints_.clear();
}

void TLKWhiteboard::laserBegan(ui::Point view, ui::Point norm) {
  // The laser uses the next eid without taking it, and its first point goes out at once.
  laserEid_ = currentEid_;
  myLaser_.image = laserImage_;
  myLaser_.moveTo(view, 0);
  myLaser_.hidden = false;
  bufPoints_.assign(1, norm);
  sendLocal(builder().laserPiece(laserEid_, bufPoints_, laserImageNamePeer_, false));
  bufPoints_.clear();
  lastTouchTimeMs_ = runtime_.clock().monotonicMs();
}

void TLKWhiteboard::laserMoved(ui::Point view, ui::Point norm) {
  // The buffer is capped one below kMaxBufPoints, and extra points are dropped until the next
  // piece. Like strokes, that piece waits for more than kPieceSeconds and more than two points.
  if (bufPoints_.size() < kMaxBufPoints - 1) bufPoints_.push_back(norm);
  myLaser_.moveTo(view, 0);
  const int64_t now = runtime_.clock().monotonicMs();
  if (now - lastTouchTimeMs_ > kPieceSeconds * 1000 && bufPoints_.size() > 2) {
    sendLocal(builder().laserPiece(laserEid_, bufPoints_, laserImageNamePeer_, false));
    bufPoints_.clear();
    lastTouchTimeMs_ = now;
  }
}

void TLKWhiteboard::laserEnded() {
  myLaser_.hidden = true;
  // The last piece carries whatever points remain, possibly none, with the end flag set.
  sendLocal(builder().laserPiece(laserEid_, bufPoints_, laserImageNamePeer_, true));
  bufPoints_.clear();
}

}  // namespace tlk
