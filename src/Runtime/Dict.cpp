/*
 * Reads typed values by key out of ordered JSON objects. Every getter goes through find, which
 * yields null for a non-object or a missing key, then checks the JSON kind and range before
 * converting. Integers also accept integral floats, and booleans also accept integers. parse uses
 * the library's non-throwing mode.
 */
#include "Runtime/Dict.h"

#include <cmath>

namespace tlk::dict {

const Dict* find(const Dict& d, std::string_view key) {
  if (!d.is_object()) return nullptr;
  auto it = d.find(key);
  return it == d.end() ? nullptr : &*it;
}

std::optional<int64_t> getInt64(const Dict& d, std::string_view key) {
  const Dict* v = find(d, key);
  if (!v) return std::nullopt;
  if (v->is_number_integer()) {
    // An unsigned value above INT64_MAX, e.g. 2^63, reads as absent rather than wrapping negative.
    if (v->is_number_unsigned() && v->get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
      return std::nullopt;
    return v->get<int64_t>();
  }
  if (v->is_number_float()) {
    // Whole numbers written as floats by some peers are still integers.
    const double f = v->get<double>();
    // The bounds are ±2^63 as doubles, with the upper one excluded because 2^63 does not fit
    // int64_t: 3.0 reads as 3, while 3.5 and 1e19 read as absent.
    if (std::isfinite(f) && f == std::trunc(f) && f >= -9.2233720368547758e18 && f < 9.2233720368547758e18)
      return static_cast<int64_t>(f);
  }
  return std::nullopt;
}

std::optional<uint64_t> getUInt64(const Dict& d, std::string_view key) {
  const Dict* v = find(d, key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<uint64_t>();
  if (v->is_number_integer()) {
    const int64_t i = v->get<int64_t>();
    // A negative integer such as -1 reads as absent rather than wrapping to 2^64-1.
    return i < 0 ? std::nullopt : std::optional<uint64_t>(static_cast<uint64_t>(i));
  }
  if (v->is_number_float()) {
    const double f = v->get<double>();
    // The upper bound is 2^64 as a double, excluded because it exceeds UINT64_MAX.
    if (std::isfinite(f) && f == std::trunc(f) && f >= 0 && f < 1.8446744073709552e19)
      return static_cast<uint64_t>(f);
  }
  return std::nullopt;
}

std::optional<double> getDouble(const Dict& d, std::string_view key) {
  const Dict* v = find(d, key);
  // Every number kind converts, so an integer 3 reads as 3.0.
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

std::optional<bool> getBool(const Dict& d, std::string_view key) {
  const Dict* v = find(d, key);
  if (!v) return std::nullopt;
  if (v->is_boolean()) return v->get<bool>();
  // Integers count as booleans, 0 as false and any other value as true; a string such as "true"
  // reads as absent.
  if (v->is_number_integer()) return v->get<int64_t>() != 0;
  return std::nullopt;
}

std::optional<std::string> getString(const Dict& d, std::string_view key) {
  const Dict* v = find(d, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

const Dict* getObject(const Dict& d, std::string_view key) {
  const Dict* v = find(d, key);
  return v && v->is_object() ? v : nullptr;
}

const Dict* getArray(const Dict& d, std::string_view key) {
  const Dict* v = find(d, key);
  return v && v->is_array() ? v : nullptr;
}

std::optional<Dict> parse(std::string_view text) {
  // With no callback and exceptions off, invalid text yields a discarded value instead of
  // throwing.
  Dict d = Dict::parse(text, nullptr, /*allow_exceptions=*/false);
  if (d.is_discarded()) return std::nullopt;
  return d;
}

}  // namespace tlk::dict
