// The binary element form: a JSON header of the element's fields, then a payload by type.
#include <cmath>
#include <cstdint>

#include "Data/TLKBytesDescription.h"
#include "Data/TLKFixedPoint.h"
#include "Data/TLKJsonFrame.h"
#include "Data/TLKWhiteboardElement.h"
#include "Transport/TLKLog.h"

namespace tlk {

namespace {

// A missing or unreadable key reads as 0.
int32_t readInt32(const Dict& d, const char* key) {
  return dict::getInt<int32_t>(d, key).value_or(0);
}

// Converts the fixed-point integer to a double; a missing key gives 0.0.
double readFixed(const Dict& d, const char* key) {
  const auto v = dict::getInt<int32_t>(d, key);
  return v ? TLKDoubleFromFixed(*v) : 0.0;
}

// Colours are signed on the wire but peers may write them unsigned: keep the 32 bits either way.
int32_t readColor(const Dict& d, const char* key) {
  // Accepts INT32_MIN through UINT32_MAX and keeps the low 32 bits. Example: 4294967295 and -1
  // both become -1. Anything outside that range, or missing, is 0.
  const auto v = dict::getInt64(d, key);
  if (!v || *v < INT32_MIN || *v > int64_t(UINT32_MAX)) return 0;
  return static_cast<int32_t>(static_cast<uint32_t>(*v));
}

ui::AffineTransform readTransform(const Dict& t) {
  // Each missing key gives 0, not the identity value.
  return {readFixed(t, "a"), readFixed(t, "b"),  readFixed(t, "c"),
          readFixed(t, "d"), readFixed(t, "tx"), readFixed(t, "ty")};
}

Dict transformJson(const ui::AffineTransform& t) {
  return Dict{{"a", TLKFixedFromDouble(t.a)},   {"b", TLKFixedFromDouble(t.b)},
              {"c", TLKFixedFromDouble(t.c)},   {"d", TLKFixedFromDouble(t.d)},
              {"tx", TLKFixedFromDouble(t.tx)}, {"ty", TLKFixedFromDouble(t.ty)}};
}

// A geometry value that is not a number (the null rectangle of a stroke that has no points yet) is
// written as 0.
int32_t fixed(double v) {
  return std::isfinite(v) ? TLKFixedFromDouble(v) : 0;
}

}  // namespace

std::shared_ptr<TLKWhiteboardElement> TLKWhiteboardElement::initWithData(std::span<const uint8_t> bytes,
                                                                         TLKLogger& logger) {
  return decode(bytes, logger, 0);
}

// Header fields use short keys. Without a "transform" object the element keeps the default
// transform. An empty payload returns the element without data. Images and text keep their payload
// as is. Groups keep the bytes and also parse their members. Every other type is read as points. A
// payload whose length is not a multiple of 8 leaves data null, but the element is still returned.
std::shared_ptr<TLKWhiteboardElement> TLKWhiteboardElement::decode(std::span<const uint8_t> bytes,
                                                                   TLKLogger& logger, int depth) {
  auto frame = TLKReadJsonFrame(bytes, logger);
  if (!frame) return nullptr;
  const Dict& h = frame->header;
  auto e = std::make_shared<TLKWhiteboardElement>();
  e->type = readInt32(h, "t");
  e->status = readInt32(h, "s");
  e->lockStatus = readInt32(h, "l");
  e->wbid = readInt32(h, "w");
  e->eid = readInt32(h, "e");
  e->uid = dict::getInt64(h, "u").value_or(0);
  e->timestamp = dict::getInt64(h, "ts").value_or(0);
  e->offset = {readFixed(h, "ox"), readFixed(h, "oy")};
  e->rect = ui::Rect::make(readFixed(h, "rx"), readFixed(h, "ry"), readFixed(h, "rw"), readFixed(h, "rh"));
  e->color = readColor(h, "c");
  e->size = readInt32(h, "z");
  e->pattern = readInt32(h, "p");
  if (const Dict* t = dict::getObject(h, "transform")) e->transform = readTransform(*t);

  const auto payload = frame->payload;
  if (payload.empty()) return e;
  switch (e->type) {
    case TLKWhiteboardElementTypeImage:
    case TLKWhiteboardElementTypeText:
      e->data = std::make_shared<Bytes>(payload.begin(), payload.end());
      break;
    case TLKWhiteboardElementTypeCombination:
      e->data = std::make_shared<Bytes>(payload.begin(), payload.end());
      e->readGroupPayload(payload, logger, depth);
      break;
    default: {
      if (payload.size() % 8 != 0) {
        TLK_LOG(logger, TLKLogLevelWarning, "wb: 收到的element data数据长度不正确，%d", payload.size());
        break;
      }
      auto points = std::make_shared<Bytes>();
      points->reserve(payload.size());
      // Each 8-byte record is two 4-byte network-order floats, x then y. appendPoint stores them
      // again in the little-endian layout that points() reads.
      for (size_t i = 0; i < payload.size(); i += 8) {
        appendPoint(*points,
                    {ntohFloat(payload.subspan(i).first<4>()), ntohFloat(payload.subspan(i + 4).first<4>())});
      }
      e->data = std::move(points);
    }
  }
  return e;
}

// Layout: a 4-byte big-endian attribute, then repeated records of a 4-byte big-endian length
// followed by that many member bytes. Members decode recursively at depth + 1. At the depth limit
// nothing is read and it returns before the leftover check. A member that fails to decode is
// skipped but its bytes are consumed. Example: 18 bytes with a length of 10 read one member and
// leave 0. A length of 12 with only 10 bytes left stops and logs the 10 remaining bytes.
void TLKWhiteboardElement::readGroupPayload(std::span<const uint8_t> payload, TLKLogger& logger, int depth) {
  size_t left = payload.size();
  if (left < 4) {
    TLK_LOG(logger, TLKLogLevelWarning, "wb: invalid combination element data length:%d", left);
  } else if (depth >= kMaxGroupDepth) {
    TLK_LOG(logger, TLKLogLevelWarning, "wb: combination element nested deeper than %d, members dropped",
            kMaxGroupDepth);
    return;
  } else {
    combineAttribute = static_cast<int32_t>(TLKReadBE32(payload.data()));
    size_t pos = 4;
    left -= 4;
    while (left >= 4) {
      const uint32_t n = TLKReadBE32(payload.data() + pos);
      pos += 4;
      left -= 4;
      // Rejecting a length above what remains keeps the subspan inside the payload.
      if (n > left) {
        TLK_LOG(logger, TLKLogLevelWarning,
                "wb: invalid combination element length:%d > combination data length:%d", n, left);
        break;
      }
      const auto memberBytes = payload.subspan(pos, n);
      pos += n;
      left -= n;
      if (auto member = decode(memberBytes, logger, depth + 1)) {
        if (!subElements) subElements = std::make_shared<ElementList>();
        subElements->push_back(std::move(member));
      } else {
        TLK_LOG(logger, TLKLogLevelWarning, "wb: can not init subElement with data:%@",
                TLKBytesDescription{memberBytes});
      }
    }
  }
  if (left != 0)
    TLK_LOG(logger, TLKLogLevelWarning, "wb: invalid combination element data length:%d remaining", left);
}

std::optional<TLKWhiteboardElement::Bytes> TLKWhiteboardElement::toData(TLKLogger& logger) const {
  return encode(false, logger);
}

std::optional<TLKWhiteboardElement::Bytes> TLKWhiteboardElement::toGroupElementData(TLKLogger& logger) const {
  return encode(true, logger);
}

// Uses the same header keys that decode reads. The transform is written only when it is not the
// identity, and decode then keeps its default. Image bytes go out only with withPictures. Text
// goes out verbatim. Groups write the attribute followed by length-prefixed members encoded with
// the same flag, dropping members that fail to encode. Stroke types below Image need at least one
// whole point. A doodle sends every point; other shapes send only the first and last, which is all
// bezierPathInRect uses for them.
std::optional<TLKWhiteboardElement::Bytes> TLKWhiteboardElement::encode(bool withPictures,
                                                                        TLKLogger& logger) const {
  Dict h{{"t", type},
         {"s", status},
         {"l", lockStatus},
         {"w", wbid},
         {"e", eid},
         {"u", uid},
         {"ts", timestamp},
         {"ox", fixed(offset.x)},
         {"oy", fixed(offset.y)},
         {"rx", fixed(rect.x())},
         {"ry", fixed(rect.y())},
         {"rw", fixed(rect.width())},
         {"rh", fixed(rect.height())},
         {"c", color},
         {"z", size},
         {"p", pattern}};
  if (!transform.isIdentity()) h["transform"] = transformJson(transform);

  Bytes payload;
  if (type == TLKWhiteboardElementTypeImage) {
    if (withPictures && data) payload = *data;
  } else if (type == TLKWhiteboardElementTypeText) {
    if (data) payload = *data;
  } else if (type == TLKWhiteboardElementTypeCombination) {
    if (!subElements) {
      TLK_LOG(logger, TLKLogLevelWarning, "wb: combination element without subElements");
    } else {
      TLKAppendBE32(payload, static_cast<uint32_t>(combineAttribute));
      for (const auto& member : *subElements) {
        auto bytes = member->encode(withPictures, logger);
        if (!bytes) continue;
        TLKAppendBE32(payload, static_cast<uint32_t>(bytes->size()));
        payload.insert(payload.end(), bytes->begin(), bytes->end());
      }
    }
  } else if (type < TLKWhiteboardElementTypeImage) {
    // Bad point data logs and sends an empty payload, but the header is still written.
    const size_t n = data ? data->size() : 0;
    if (n < 8 || n % 8 != 0) {
      TLK_LOG(logger, TLKLogLevelWarning, "wb: 准备发送的element data数据长度不正确，%d", n);
    } else {
      auto append = [&payload](ui::Point p) {
        for (double v : {p.x, p.y}) {
          const auto w = htonInt(v);
          payload.insert(payload.end(), w.begin(), w.end());
        }
      };
      const auto pts = points();
      if (type == TLKWhiteboardElementTypeDoodle) {
        for (const auto& p : pts) append(p);
      } else {
        append(pts.front());
        append(pts.back());
      }
    }
  }
  return TLKWriteJsonFrame(h, payload, logger);
}

}  // namespace tlk
