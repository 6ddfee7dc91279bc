/*
 * Stores typed values in a JSON object under string keys and reads them back. Points, rects and
 * transforms become nested objects with named number fields, and byte buffers become Base64 text
 * in a one-key wrapper object. The unarchiver only references the object it reads and answers a
 * missing or wrongly shaped entry with zero, the default geometry or none, never with an error.
 */
#include "Data/TLKKeyedArchive.h"

#include "Data/TLKBase64.h"
#include "Runtime/Dict.h"

namespace tlk {

namespace {
constexpr const char* kBytesKey = "$bytes";

// A missing or non-numeric member reads as 0, so a point stored as {"x": 3} decodes as (3, 0).
double number(const Dict& d, std::string_view key) {
  return dict::getDouble(d, key).value_or(0);
}
}  // namespace

// The archive starts as an empty object, so an archiver with nothing encoded yields {}.
TLKKeyedArchiver::TLKKeyedArchiver() : archive_(std::make_unique<Dict>(Dict::object())) {}
TLKKeyedArchiver::~TLKKeyedArchiver() = default;

// Encoding a key again replaces its earlier value, whatever kind it held.
void TLKKeyedArchiver::encodeInt32(std::string_view key, int32_t v) {
  (*archive_)[std::string(key)] = v;
}

void TLKKeyedArchiver::encodeInt64(std::string_view key, int64_t v) {
  (*archive_)[std::string(key)] = v;
}

void TLKKeyedArchiver::encodePoint(std::string_view key, ui::Point p) {
  (*archive_)[std::string(key)] = Dict{{"x", p.x}, {"y", p.y}};
}

void TLKKeyedArchiver::encodeRect(std::string_view key, const ui::Rect& r) {
  (*archive_)[std::string(key)] = Dict{{"x", r.x()}, {"y", r.y()}, {"w", r.width()}, {"h", r.height()}};
}

void TLKKeyedArchiver::encodeTransform(std::string_view key, const ui::AffineTransform& t) {
  (*archive_)[std::string(key)] =
      Dict{{"a", t.a}, {"b", t.b}, {"c", t.c}, {"d", t.d}, {"tx", t.tx}, {"ty", t.ty}};
}

// Bytes are found only inside this wrapper; a bare string under the key decodes as none.
void TLKKeyedArchiver::encodeBytes(std::string_view key, const std::vector<uint8_t>& bytes) {
  (*archive_)[std::string(key)] = Dict{{kBytesKey, TLKBase64Encode(bytes)}};
}

void TLKKeyedArchiver::encodeDictionary(std::string_view key, const Dict& d) {
  (*archive_)[std::string(key)] = d;
}

int32_t TLKKeyedUnarchiver::decodeInt32(std::string_view key) const {
  // A missing or non-integer value reads as 0.
  return dict::getInt<int32_t>(archive_, key).value_or(0);
}

int64_t TLKKeyedUnarchiver::decodeInt64(std::string_view key) const {
  return dict::getInt64(archive_, key).value_or(0);
}

ui::Point TLKKeyedUnarchiver::decodePoint(std::string_view key) const {
  const Dict* p = dict::getObject(archive_, key);
  // A missing key or a non-object value gives the default point.
  return p ? ui::Point{number(*p, "x"), number(*p, "y")} : ui::Point{};
}

ui::Rect TLKKeyedUnarchiver::decodeRect(std::string_view key) const {
  const Dict* r = dict::getObject(archive_, key);
  return r ? ui::Rect::make(number(*r, "x"), number(*r, "y"), number(*r, "w"), number(*r, "h")) : ui::Rect{};
}

std::optional<ui::AffineTransform> TLKKeyedUnarchiver::decodeTransform(std::string_view key) const {
  const Dict* t = dict::getObject(archive_, key);
  // Unlike a point or rect, a missing transform is none rather than all zeros; missing members
  // inside a present one still read as 0.
  if (!t) return std::nullopt;
  return ui::AffineTransform{number(*t, "a"), number(*t, "b"),  number(*t, "c"),
                             number(*t, "d"), number(*t, "tx"), number(*t, "ty")};
}

std::optional<std::vector<uint8_t>> TLKKeyedUnarchiver::decodeBytes(std::string_view key) const {
  const Dict* b = dict::getObject(archive_, key);
  if (!b) return std::nullopt;
  auto text = dict::getString(*b, kBytesKey);
  // None when the wrapper has no string under "$bytes" or when Base64 decoding gives nothing.
  return text ? TLKBase64Decode(*text) : std::nullopt;
}

std::optional<Dict> TLKKeyedUnarchiver::decodeDictionary(std::string_view key) const {
  const Dict* d = dict::getObject(archive_, key);
  // Returns a copy, so it stays valid after the referenced archive goes away.
  return d ? std::optional<Dict>(*d) : std::nullopt;
}

}  // namespace tlk
