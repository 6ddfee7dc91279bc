/*
 * Converts between a command dictionary's fixed-point fields and the in-memory geometry and
 * reference types. Scroll offsets and moved-entry coordinates are read as integers and divided by
 * kTLKFixedPointScale, while moved entries are written with TLKFixedFromDouble under the same keys
 * the reader looks for. The two array readers return nullopt only when the array itself is absent;
 * bad entries are zeroed in "eids" but dropped from "moved".
 */
#include "Data/TLKWhiteboardCommandKeys.h"

#include "Data/TLKFixedPoint.h"
#include "Runtime/Dict.h"

namespace tlk {

namespace {

// Yields nothing when getInt yields nothing, which lets TLKReadMoved tell a missing offset or rect
// part apart from a zero one.
std::optional<double> fixedValue(const Dict& d, const char* key) {
  const auto v = dict::getInt<int32_t>(d, key);
  if (!v) return std::nullopt;
  return *v / kTLKFixedPointScale;
}

}  // namespace

ui::Point TLKReadScrollOffset(const Dict& dict, double width) {
  const auto axis = [&](const char* key) {
    // Both axes are scaled by the width, so y is also in width units: a stored value equal to half
    // of kTLKFixedPointScale with width 800 gives 400 on either axis.
    return static_cast<double>(dict::getInt64(dict, key).value_or(0)) / kTLKFixedPointScale * width;
  };
  return {axis(wbkey::kOx), axis(wbkey::kOy)};
}

Dict TLKVersionRefJson(const TLKWhiteboardVersionRef& ref) {
  // All three fields are written even when zero, and TLKReadEids reads zeros back the same way.
  return Dict{{wbkey::kEntryEid, ref.eid}, {wbkey::kEntryEuid, ref.euid}, {wbkey::kEntryTs, ref.ts}};
}

Dict TLKMovedEntryJson(const TLKWhiteboardMovedEntry& entry) {
  Dict d{{wbkey::kEntryEuid, entry.euid}, {wbkey::kEntryEid, entry.eid}};
  // Offset and rect are written only when present, so the reader's all-or-nothing checks restore
  // their absence.
  if (entry.offset) {
    d[wbkey::kOx] = TLKFixedFromDouble(entry.offset->x);
    d[wbkey::kOy] = TLKFixedFromDouble(entry.offset->y);
  }
  if (entry.rect) {
    d[wbkey::kRx] = TLKFixedFromDouble(entry.rect->x());
    d[wbkey::kRy] = TLKFixedFromDouble(entry.rect->y());
    d[wbkey::kRw] = TLKFixedFromDouble(entry.rect->width());
    d[wbkey::kRh] = TLKFixedFromDouble(entry.rect->height());
  }
  // Written only when true; a missing key reads as false.
  if (entry.text) d[wbkey::kText] = true;
  return d;
}

std::optional<std::vector<TLKWhiteboardVersionRef>> TLKReadEids(const Dict& dict) {
  const Dict* eids = dict::getArray(dict, wbkey::kEids);
  if (!eids) return std::nullopt;
  std::vector<TLKWhiteboardVersionRef> out;
  out.reserve(eids->size());
  for (const Dict& e : *eids) {
    TLKWhiteboardVersionRef ref;
    // A non-object entry is still pushed as an all-zero ref so positions stay aligned; editPaste
    // derives each copy's eid from the index.
    if (e.is_object()) {
      ref.eid = dict::getInt<int32_t>(e, wbkey::kEntryEid).value_or(0);
      ref.euid = dict::getInt64(e, wbkey::kEntryEuid).value_or(0);
      ref.ts = dict::getInt64(e, wbkey::kEntryTs).value_or(0);
    }
    out.push_back(ref);
  }
  return out;
}

std::optional<std::vector<TLKWhiteboardMovedEntry>> TLKReadMoved(const Dict& dict) {
  const Dict* moved = dict::getArray(dict, wbkey::kMoved);
  if (!moved) return std::nullopt;
  std::vector<TLKWhiteboardMovedEntry> out;
  for (const Dict& m : *moved) {
    // Unlike TLKReadEids, non-object entries are dropped here, so later entries shift down.
    if (!m.is_object()) continue;
    TLKWhiteboardMovedEntry entry;
    entry.euid = dict::getInt64(m, wbkey::kEntryEuid).value_or(0);
    entry.eid = dict::getInt<int32_t>(m, wbkey::kEntryEid).value_or(0);
    const auto ox = fixedValue(m, wbkey::kOx), oy = fixedValue(m, wbkey::kOy);
    // Both halves must be present; a lone "ox" leaves the offset empty.
    if (ox && oy) entry.offset = ui::Point{*ox, *oy};
    const auto rx = fixedValue(m, wbkey::kRx), ry = fixedValue(m, wbkey::kRy);
    const auto rw = fixedValue(m, wbkey::kRw), rh = fixedValue(m, wbkey::kRh);
    // A rect needs all four parts, so a partial rect leaves the stored rect untouched in editMove.
    if (rx && ry && rw && rh) entry.rect = ui::Rect::make(*rx, *ry, *rw, *rh);
    entry.text = dict::getBool(m, wbkey::kText).value_or(false);
    out.push_back(entry);
  }
  return out;
}

}  // namespace tlk
