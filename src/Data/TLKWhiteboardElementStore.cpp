// The store form (a JSON dictionary, used for board files) and the keyed-archive form.
#include <algorithm>
#include <cmath>

#include "Data/TLKBase64.h"
#include "Data/TLKFixedPoint.h"
#include "Data/TLKKeyedArchive.h"
#include "Data/TLKWhiteboardElement.h"
#include "Runtime/Dict.h"
#include "Transport/TLKLog.h"

namespace tlk {

namespace {

// Store files may hold numbers as integers or floats; a colour may have been written unsigned.
int32_t readInt(const Dict& d, const char* key) {
  const auto v = dict::getDouble(d, key);
  // The range admits both signed and unsigned 32-bit values; missing, non-finite or out-of-range
  // numbers read as 0.
  if (!v || !std::isfinite(*v) || *v < -2147483648.0 || *v >= 4294967296.0) return 0;
  // Passing through uint32_t keeps the bit pattern of unsigned values: 4294967295 becomes -1.
  // Fractions truncate toward zero, so 3.9 reads as 3.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(*v)));
}

double readFixed(const Dict& d, const char* key) {
  const auto v = dict::getDouble(d, key);
  if (!v || !std::isfinite(*v)) return 0;
  // Clamping first keeps the double-to-float conversion defined for huge values.
  const double limited = std::clamp(*v, -3.0e38, 3.0e38);  // stays within float range
  // Rounds to float precision, then divides by kTLKFixedPointScale to undo the fixed-point form
  // that toJson writes.
  return static_cast<double>(static_cast<float>(limited)) / kTLKFixedPointScale;
}

int32_t fixed(double v) {
  // NaN and infinities are written as 0 rather than passed to TLKFixedFromDouble.
  return std::isfinite(v) ? TLKFixedFromDouble(v) : 0;
}

const Dict kEmpty = Dict::object();

const Dict& objectAt(const Dict& d, const char* key) {
  const Dict* o = dict::getObject(d, key);
  // A missing or non-dictionary Rect or Offset reads through an empty dictionary, so all of its
  // fields come out 0.
  return o ? *o : kEmpty;
}

}  // namespace

// The store form carries drawing fields only; wbid, eid, uid and timestamp are not written, unlike
// the keyed archive.
Dict TLKWhiteboardElement::toJson() const {
  Dict j{{"Type", type},
         {"Status", status},
         {"Lock", lockStatus},
         {"Color", color},
         {"Size", size},
         {"Pattern", pattern},
         {"Rect", Dict{{"X", fixed(rect.x())},
                       {"Y", fixed(rect.y())},
                       {"W", fixed(rect.width())},
                       {"H", fixed(rect.height())}}},
         {"Offset", Dict{{"X", fixed(offset.x)}, {"Y", fixed(offset.y)}}}};
  // Transform is written only when it is not the identity, and decodeJson reads it only when
  // present.
  if (!transform.isIdentity()) {
    j["Transform"] =
        Dict{{"a", fixed(transform.a)}, {"b", fixed(transform.b)},   {"c", fixed(transform.c)},
             {"d", fixed(transform.d)}, {"tx", fixed(transform.tx)}, {"ty", fixed(transform.ty)}};
  }
  // Combinations write their members recursively and never Data; other types write Data only when
  // they have bytes.
  if (type == TLKWhiteboardElementTypeCombination) {
    j["CombineAttribute"] = combineAttribute;
    Dict members = Dict::array();
    if (subElements) {
      for (const auto& m : *subElements) members.push_back(m->toJson());
    }
    j["SubElements"] = std::move(members);
  } else if (data) {
    j["Data"] = TLKBase64Encode(*data);
  }
  return j;
}

std::shared_ptr<TLKWhiteboardElement> TLKWhiteboardElement::initWithJson(const Dict& json,
                                                                         TLKLogger& logger) {
  // Top-level elements start at depth 0 for the nesting limit.
  return decodeJson(json, logger, 0);
}

std::shared_ptr<TLKWhiteboardElement> TLKWhiteboardElement::decodeJson(const Dict& json, TLKLogger& logger,
                                                                       int depth) {
  auto e = std::make_shared<TLKWhiteboardElement>();
  e->type = readInt(json, "Type");
  e->status = readInt(json, "Status");
  e->lockStatus = readInt(json, "Lock");
  e->color = readInt(json, "Color");
  e->size = readInt(json, "Size");
  e->pattern = readInt(json, "Pattern");
  const Dict& r = objectAt(json, "Rect");
  e->rect = ui::Rect::make(readFixed(r, "X"), readFixed(r, "Y"), readFixed(r, "W"), readFixed(r, "H"));
  const Dict& o = objectAt(json, "Offset");
  e->offset = {readFixed(o, "X"), readFixed(o, "Y")};
  if (const Dict* t = dict::getObject(json, "Transform")) {
    e->transform = {readFixed(*t, "a"), readFixed(*t, "b"),  readFixed(*t, "c"),
                    readFixed(*t, "d"), readFixed(*t, "tx"), readFixed(*t, "ty")};
  }
  // After decoding, data is never null: it stays empty when Data is missing or is not valid
  // Base64.
  e->data = std::make_shared<Bytes>();
  if (auto text = dict::getString(json, "Data")) {
    if (auto bytes = TLKBase64Decode(*text)) {
      *e->data = std::move(*bytes);
    } else {
      TLK_LOG(logger, TLKLogLevelWarning, "wb: invalid Base64 element data of %lu characters", text->size());
    }
  }
  if (e->type == TLKWhiteboardElementTypeCombination) {
    e->combineAttribute = readInt(json, "CombineAttribute");
    e->subElements = std::make_shared<ElementList>();
    if (const Dict* members = dict::getArray(json, "SubElements")) {
      // Past kMaxGroupDepth the combination is kept but its members are dropped, which bounds the
      // recursion of this decoder.
      if (depth >= kMaxGroupDepth) {
        TLK_LOG(logger, TLKLogLevelWarning, "wb: combination element nested deeper than %d, members dropped",
                kMaxGroupDepth);
      } else {
        for (const Dict& m : *members) {
          // Entries that are not dictionaries are skipped with a warning; the others keep their
          // order.
          if (m.is_object()) {
            e->subElements->push_back(decodeJson(m, logger, depth + 1));
          } else {
            TLK_LOG(logger, TLKLogLevelWarning, "wb: store element member is not a dictionary: %@", m);
          }
        }
      }
    }
  }
  return e;
}

// The keyed form uses short keys and carries ids and timestamp, but not combination members or
// CombineAttribute.
void TLKWhiteboardElement::encodeWithCoder(TLKKeyedArchiver& coder) const {
  coder.encodeInt32("t", type);
  coder.encodeInt32("s", status);
  coder.encodeInt32("l", lockStatus);
  coder.encodeInt32("w", wbid);
  coder.encodeInt32("e", eid);
  coder.encodeInt64("u", uid);
  coder.encodeInt64("ts", timestamp);
  coder.encodePoint("o", offset);
  coder.encodeRect("r", rect);
  coder.encodeInt32("c", color);
  coder.encodeInt32("z", size);
  coder.encodeInt32("p", pattern);
  if (data) coder.encodeBytes("d", *data);
  coder.encodeTransform("tr", transform);
}

std::shared_ptr<TLKWhiteboardElement> TLKWhiteboardElement::initWithCoder(const TLKKeyedUnarchiver& coder) {
  auto e = std::make_shared<TLKWhiteboardElement>();
  e->type = coder.decodeInt32("t");
  e->status = coder.decodeInt32("s");
  e->lockStatus = coder.decodeInt32("l");
  e->wbid = coder.decodeInt32("w");
  e->eid = coder.decodeInt32("e");
  e->uid = coder.decodeInt64("u");
  e->timestamp = coder.decodeInt64("ts");
  e->offset = coder.decodePoint("o");
  e->rect = coder.decodeRect("r");
  e->color = coder.decodeInt32("c");
  e->size = coder.decodeInt32("z");
  e->pattern = coder.decodeInt32("p");
  // Without a "d" entry data stays unset, unlike decodeJson, which always leaves an empty buffer.
  if (auto bytes = coder.decodeBytes("d")) e->data = std::make_shared<Bytes>(std::move(*bytes));
  // A missing transform decodes as the identity.
  e->transform = coder.decodeTransform("tr").value_or(ui::AffineTransform::identity());
  return e;
}

}  // namespace tlk
