#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "Platform/UI/Geometry.h"
#include "Runtime/DictFwd.h"

namespace tlk {

// Keyed archiving as a JSON object: every value keeps its kind, so a reader asks for a key as one kind
// and gets nothing when the archive holds another. Byte buffers are {"$bytes": Base64}.
class TLKKeyedArchiver {
 public:
  TLKKeyedArchiver();
  ~TLKKeyedArchiver();

  void encodeInt32(std::string_view key, int32_t v);
  void encodeInt64(std::string_view key, int64_t v);
  void encodePoint(std::string_view key, ui::Point p);
  void encodeRect(std::string_view key, const ui::Rect& r);
  void encodeTransform(std::string_view key, const ui::AffineTransform& t);
  void encodeBytes(std::string_view key, const std::vector<uint8_t>& bytes);
  void encodeDictionary(std::string_view key, const Dict& d);

  const Dict& archive() const { return *archive_; }

 private:
  std::unique_ptr<Dict> archive_;
};

// Reads an archive from outside: a missing or ill-kinded value reads as 0, the zero geometry or none.
class TLKKeyedUnarchiver {
 public:
  explicit TLKKeyedUnarchiver(const Dict& archive) : archive_(archive) {}

  int32_t decodeInt32(std::string_view key) const;
  int64_t decodeInt64(std::string_view key) const;
  ui::Point decodePoint(std::string_view key) const;
  ui::Rect decodeRect(std::string_view key) const;
  std::optional<ui::AffineTransform> decodeTransform(std::string_view key) const;
  std::optional<std::vector<uint8_t>> decodeBytes(std::string_view key) const;
  std::optional<Dict> decodeDictionary(std::string_view key) const;

 private:
  const Dict& archive_;
};

}  // namespace tlk
