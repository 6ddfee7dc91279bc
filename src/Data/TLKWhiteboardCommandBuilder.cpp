/*
 * Builds outgoing commands, each stamped with the builder's nowMs, wbid and uid. Streamed strokes
 * and text share markPiece: the first piece is undoable 2 and names its own eid, middle pieces
 * carry no marks, and the last or cancelled piece carries eoe, undoable 2 and the opening piece's
 * timestamp. Element edits start from edit with a touch name and usually get their targets from
 * withEids. Points travel as words from htonInt.
 */
#include "Data/TLKWhiteboardCommandBuilder.h"

#include "Data/TLKFixedPoint.h"
#include "Data/TLKWhiteboardCommand.h"
#include "Data/TLKWhiteboardElementTypes.h"
#include "Runtime/Dict.h"

namespace tlk {

namespace {

// Writes x then y for each point, in order. Two points give x1, y1, x2, y2. The reserve allows 8
// bytes per point.
std::vector<uint8_t> wirePoints(std::span<const ui::Point> points) {
  std::vector<uint8_t> out;
  out.reserve(points.size() * 8);
  for (const ui::Point& p : points) {
    for (double v : {p.x, p.y}) {
      const auto word = htonInt(v);
      out.insert(out.end(), word.begin(), word.end());
    }
  }
  return out;
}

}  // namespace

TLKWhiteboardCommandBuilder::CommandPtr TLKWhiteboardCommandBuilder::make(int32_t type) const {
  auto c = std::make_shared<TLKWhiteboardCommand>(nowMs);
  c->setCommand(type);
  c->setWbid(wbid);
  c->setUid(uid);
  return c;
}

// Only the two ends are marked, so a Middle piece adds nothing and its fields come from the caller
// alone.
void TLKWhiteboardCommandBuilder::markPiece(TLKWhiteboardCommand& c, int32_t eid, Piece piece,
                                            int64_t openingTs) const {
  switch (piece) {
    case Piece::First:
      c.setUndoable(2);
      // The opening piece lists just its own element, as the ref {eid, uid, 0}.
      c.dict()[wbkey::kEids] = Dict::array({TLKVersionRefJson({eid, uid, 0})});
      return;
    case Piece::Middle:
      return;
    case Piece::Last:
    case Piece::Cancel:
      // Last gives eoe 1 and Cancel gives eoe -1; openingTs pairs this closing half with the first
      // piece's "ts".
      c.setEoe(piece == Piece::Last ? 1 : -1);
      c.setUndoable(2);
      c.setPairedTimestamp(openingTs);
      return;
  }
}

// A piece with no points gets no payload at all rather than an empty one.
TLKWhiteboardCommandBuilder::CommandPtr TLKWhiteboardCommandBuilder::strokePiece(
    int32_t etype, int32_t eid, uint32_t color, int32_t size, const ui::Rect& rect,
    std::span<const ui::Point> points, Piece piece, int64_t openingTs) const {
  auto c = make(TLKWhiteboardCommandTypeCreate);
  c->setEtype(etype);
  c->setEid(eid);
  c->dict()[wbkey::kColor] = color;
  c->dict()[wbkey::kSize] = size;
  c->setRect(rect);
  if (!points.empty()) c->data = wirePoints(points);
  markPiece(*c, eid, piece, openingTs);
  return c;
}

// The text bytes are always set, so even an empty string leaves data present; "append" is written
// on every piece.
TLKWhiteboardCommandBuilder::CommandPtr TLKWhiteboardCommandBuilder::textPiece(
    int32_t eid, uint32_t color, int32_t size, const ui::Rect& rect, const std::string& text, bool append,
    Piece piece, int64_t openingTs) const {
  auto c = make(TLKWhiteboardCommandTypeCreate);
  c->setEtype(TLKWhiteboardElementTypeText);
  c->setEid(eid);
  c->setRect(rect);
  c->dict()[wbkey::kColor] = color;
  c->dict()[wbkey::kSize] = size;
  c->dict()[wbkey::kAppend] = append;
  c->data = std::vector<uint8_t>(text.begin(), text.end());
  markPiece(*c, eid, piece, openingTs);
  return c;
}

// Built as a complete one-shot command: eoe 1, undoable 1 and a single ref to its own eid, with no
// opening or closing halves.
TLKWhiteboardCommandBuilder::CommandPtr TLKWhiteboardCommandBuilder::picture(
    int32_t eid, const ui::Rect& rect, std::vector<uint8_t> bytes) const {
  auto c = make(TLKWhiteboardCommandTypeCreate);
  c->setEtype(TLKWhiteboardElementTypeImage);
  c->setEid(eid);
  c->setRect(rect);
  c->data = std::move(bytes);
  c->setEoe(1);
  c->setUndoable(1);
  return withEids(c, {{eid, uid, 0}});
}

// Never sets undoable or eids. Only the last piece gets eoe 1, and "img" is written only when
// given.
TLKWhiteboardCommandBuilder::CommandPtr TLKWhiteboardCommandBuilder::laserPiece(
    int32_t eid, std::span<const ui::Point> points, std::optional<std::string> img, bool last) const {
  auto c = make(TLKWhiteboardCommandTypeCreate);
  c->setEtype(TLKWhiteboardElementTypeLaserPointer);
  c->setEid(eid);
  if (!points.empty()) c->data = wirePoints(points);
  if (img) c->dict()[wbkey::kImg] = *img;
  if (last) c->setEoe(1);
  return c;
}

// undoable 0 leaves the key absent, which the getter reads as 0 anyway.
TLKWhiteboardCommandBuilder::CommandPtr TLKWhiteboardCommandBuilder::edit(const char* touch,
                                                                          int32_t undoable) const {
  auto c = make(TLKWhiteboardCommandTypeEdit);
  c->dict()[wbkey::kTouch] = touch;
  if (undoable) c->setUndoable(undoable);
  return c;
}

// Replaces any earlier eids list; an empty Refs writes an empty array rather than leaving the key
// out.
TLKWhiteboardCommandBuilder::CommandPtr TLKWhiteboardCommandBuilder::withEids(CommandPtr c,
                                                                              const Refs& eids) const {
  Dict list = Dict::array();
  for (const auto& ref : eids) list.push_back(TLKVersionRefJson(ref));
  c->dict()[wbkey::kEids] = std::move(list);
  return c;
}

// The opening half of a move: undoable 2, with the refs of everything being moved.
TLKWhiteboardCommandBuilder::CommandPtr TLKWhiteboardCommandBuilder::editBegan(const Refs& eids) const {
  return withEids(edit(wbtouch::kBegan, 2), eids);
}

// A middle step: not undoable, linked to the began command only by pts, with one moved entry per
// element.
TLKWhiteboardCommandBuilder::CommandPtr TLKWhiteboardCommandBuilder::editMove(
    int64_t pts, const std::vector<TLKWhiteboardMovedEntry>& moved) const {
  auto c = edit(wbtouch::kMove, 0);
  c->setPairedTimestamp(pts);
  Dict list = Dict::array();
  for (const auto& m : moved) list.push_back(TLKMovedEntryJson(m));
  c->dict()[wbkey::kMoved] = std::move(list);
  return c;
}

// The closing half: undoable 2, eoe 1 for end or -1 for cancel, and pts pointing back at the began
// command.
TLKWhiteboardCommandBuilder::CommandPtr TLKWhiteboardCommandBuilder::editEnd(int64_t pts, bool cancel) const {
  auto c = edit(cancel ? wbtouch::kCancel : wbtouch::kEnd, 2);
  c->setPairedTimestamp(pts);
  c->setEoe(cancel ? -1 : 1);
  return c;
}

// The lock state is sent twice, as the touch name and as "lockStatus" 1 or 0.
TLKWhiteboardCommandBuilder::CommandPtr TLKWhiteboardCommandBuilder::lock(const Refs& eids, bool lock) const {
  auto c = withEids(edit(lock ? wbtouch::kLock : wbtouch::kUnlock, 1), eids);
  c->dict()[wbkey::kLockStatus] = lock ? 1 : 0;
  return c;
}

TLKWhiteboardCommandBuilder::CommandPtr TLKWhiteboardCommandBuilder::restack(const Refs& eids,
                                                                             bool toFront) const {
  return withEids(edit(toFront ? wbtouch::kToFront : wbtouch::kToBack, 1), eids);
}

TLKWhiteboardCommandBuilder::CommandPtr TLKWhiteboardCommandBuilder::rotate(
    const Refs& eids, const ui::AffineTransform& transform) const {
  auto c = withEids(edit(wbtouch::kRotate, 1), eids);
  c->setTransform(transform);
  return c;
}

TLKWhiteboardCommandBuilder::CommandPtr TLKWhiteboardCommandBuilder::combine(int32_t eid,
                                                                             const ui::Rect& rect,
                                                                             const Refs& eids) const {
  return grouping(wbtouch::kCombine, eid, rect, eids);
}

TLKWhiteboardCommandBuilder::CommandPtr TLKWhiteboardCommandBuilder::decombine(int32_t eid,
                                                                               const ui::Rect& rect,
                                                                               const Refs& eids) const {
  return grouping(wbtouch::kDecombine, eid, rect, eids);
}

// Shared by combine and decombine. eid and rect here belong to the group element, while eids lists
// the members.
TLKWhiteboardCommandBuilder::CommandPtr TLKWhiteboardCommandBuilder::grouping(const char* touch, int32_t eid,
                                                                              const ui::Rect& rect,
                                                                              const Refs& eids) const {
  auto c = withEids(edit(touch, 1), eids);
  c->setEid(eid);
  c->setRect(rect);
  return c;
}

// The paste offset is stored in fixed point under "dos".
TLKWhiteboardCommandBuilder::CommandPtr TLKWhiteboardCommandBuilder::paste(int32_t eid, const ui::Rect& rect,
                                                                           const Refs& eids,
                                                                           double offset) const {
  auto c = withEids(edit(wbtouch::kPaste, 1), eids);
  c->setEid(eid);
  c->setRect(rect);
  c->dict()[wbkey::kDos] = TLKFixedFromDouble(offset);
  return c;
}

// Erase is its own command type rather than an edit touch, and is undoable on its own (1).
TLKWhiteboardCommandBuilder::CommandPtr TLKWhiteboardCommandBuilder::erase(const Refs& eids) const {
  auto c = make(TLKWhiteboardCommandTypeErase);
  c->setUndoable(1);
  return withEids(c, eids);
}

// Not undoable. The offset is the normalised scroll position, each axis in fixed point.
TLKWhiteboardCommandBuilder::CommandPtr TLKWhiteboardCommandBuilder::scrollTo(ui::Point normalisedOffset,
                                                                              bool animation) const {
  auto c = make(TLKWhiteboardCommandTypeOperation);
  c->dict()[wbkey::kOp] = kTLKWhiteboardOpScrollTo;
  c->dict()[wbkey::kOx] = TLKFixedFromDouble(normalisedOffset.x);
  c->dict()[wbkey::kOy] = TLKFixedFromDouble(normalisedOffset.y);
  c->dict()[wbkey::kAnimation] = animation;
  return c;
}

// The target is named by its sender's uid (cuid) and its timestamp (cts), so the command needs no
// eid.
TLKWhiteboardCommandBuilder::CommandPtr TLKWhiteboardCommandBuilder::undo(int64_t cuid, int64_t cts) const {
  auto c = make(TLKWhiteboardCommandTypeUndo);
  c->dict()[wbkey::kCuid] = cuid;
  c->dict()[wbkey::kCts] = cts;
  return c;
}

TLKWhiteboardCommandBuilder::CommandPtr TLKWhiteboardCommandBuilder::redo(int64_t cuid, int64_t cts) const {
  auto c = make(TLKWhiteboardCommandTypeRedo);
  c->dict()[wbkey::kCuid] = cuid;
  c->dict()[wbkey::kCts] = cts;
  return c;
}

// Carries only the stamp from make: type, wbid, uid and ts.
TLKWhiteboardCommandBuilder::CommandPtr TLKWhiteboardCommandBuilder::reset() const {
  return make(TLKWhiteboardCommandTypeReset);
}

}  // namespace tlk
