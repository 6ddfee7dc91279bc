/*
 * Implements the element's status check, geometry, point storage and copying. Stroke points live
 * in `data` as a flat buffer of 8-byte records, each two little-endian floats: `points()` decodes
 * it and `appendPoint` extends it. `rectWithOffset` combines `rect`, `offset` and `transform` into
 * the rotated bounds that hit testing and drawing use. `clone` makes a new version that shares
 * most of its payload with the source.
 */
#include "Data/TLKWhiteboardElement.h"

#include <bit>
#include <cstring>

#include "Transport/TLKLog.h"

namespace tlk {

namespace {

// Points are kept as little-endian 32-bit floats whatever the machine.
float readFloatLE(const uint8_t* p) {
  // Assembling the bits by hand fixes the byte order whatever the host's endianness.
  const uint32_t bits =
      uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
  return std::bit_cast<float>(bits);
}

void appendFloatLE(std::vector<uint8_t>& out, float f) {
  const auto bits = std::bit_cast<uint32_t>(f);
  out.insert(out.end(), {uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)});
}

}  // namespace

// Four statuses mean inactive; every other value, including unknown ones, counts as active.
bool TLKWhiteboardElement::isActive() const {
  return status != TLKWhiteboardElementStatusDeleted && status != TLKWhiteboardElementStatusEdited &&
         status != TLKWhiteboardElementStatusUndone && status != TLKWhiteboardElementStatusInvalidCopy;
}

ui::Rect TLKWhiteboardElement::rectWithOffsetWithoutTransform() const {
  return ui::Rect::make(rect.x() + offset.x, rect.y() + offset.y, rect.width(), rect.height());
}

// Centres the box on the origin, applies the transform, then moves the result back to the offset
// rect's centre. Example: rect (0,0,4,2), zero offset, quarter turn: (-2,-1,4,2) turns to
// (-1,-2,2,4), giving (1,-1,2,4) with the same centre (2,1). The transform's translation shifts
// the result too.
ui::Rect TLKWhiteboardElement::rectWithOffset() const {
  const double w = rect.width(), h = rect.height();
  const ui::Rect turned = transform.apply(ui::Rect::make(-w / 2, -h / 2, w, h));
  return ui::Rect::make(rect.x() + offset.x + w / 2 + turned.x(), rect.y() + offset.y + h / 2 + turned.y(),
                        turned.width(), turned.height());
}

// Null data gives an empty list. Example: 20 bytes yield 2 points and the last 4 bytes are
// ignored.
std::vector<ui::Point> TLKWhiteboardElement::points() const {
  std::vector<ui::Point> out;
  if (!data) return out;
  out.reserve(data->size() / 8);
  for (size_t i = 0; i + 8 <= data->size(); i += 8)
    out.push_back({readFloatLE(data->data() + i), readFloatLE(data->data() + i + 4)});
  return out;
}

void TLKWhiteboardElement::appendPoint(Bytes& out, ui::Point p) {
  appendFloatLE(out, static_cast<float>(p.x));
  appendFloatLE(out, static_cast<float>(p.y));
}

// Any nonzero `selected` becomes plain 1, so the changing-by-self and changing-by-others bits do
// not carry over. Groups share `data`, `image` and the member list with the source, so a change to
// a member is seen through both.
std::shared_ptr<TLKWhiteboardElement> TLKWhiteboardElement::clone(TLKLogger& logger) const {
  auto c = std::make_shared<TLKWhiteboardElement>();
  c->whiteboard = whiteboard;
  c->type = type;
  c->status = status;
  c->wbid = wbid;
  c->eid = eid;
  c->uid = uid;
  c->timestamp = timestamp;
  c->offset = offset;
  c->rect = rect;
  c->color = color;
  c->size = size;
  c->pattern = pattern;
  c->selectedUid = selectedUid;
  c->transform = transform;
  c->touchedRight = touchedRight;
  c->maxTextWidth = maxTextWidth;
  c->selected = selected != 0 ? 1 : 0;
  if (type == TLKWhiteboardElementTypeCombination) {
    c->data = data;
    c->image = image;
    c->combineAttribute = combineAttribute;
    if (subElements) {
      c->subElements = subElements;
    } else {
      TLK_LOG(logger, TLKLogLevelError, "wb: combination element without subElements");
    }
  } else if (type == TLKWhiteboardElementTypeText) {
    // Only text is deep-copied, so editing a clone's text leaves the source untouched. Other
    // payloads share one buffer.
    if (data) c->data = std::make_shared<Bytes>(*data);
  } else {
    c->data = data;
  }
  return c;
}

}  // namespace tlk
