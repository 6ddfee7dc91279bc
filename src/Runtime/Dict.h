#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Runtime/DictFwd.h"

// Typed readers for dictionaries that come from outside: a missing, ill-typed or out-of-range value
// reads as absent. They never throw.
namespace tlk::dict {

const Dict* find(const Dict& d, std::string_view key);

std::optional<int64_t> getInt64(const Dict& d, std::string_view key);
std::optional<uint64_t> getUInt64(const Dict& d, std::string_view key);
std::optional<double> getDouble(const Dict& d, std::string_view key);
std::optional<bool> getBool(const Dict& d, std::string_view key);
std::optional<std::string> getString(const Dict& d, std::string_view key);
// The nested object or array itself (no copy); null when absent or of another kind.
const Dict* getObject(const Dict& d, std::string_view key);
const Dict* getArray(const Dict& d, std::string_view key);

// An integer that must fit T (e.g. int32_t, uint16_t).
template <typename T>
std::optional<T> getInt(const Dict& d, std::string_view key) {
  static_assert(std::numeric_limits<T>::is_integer);
  if constexpr (std::numeric_limits<T>::is_signed) {
    auto v = getInt64(d, key);
    if (!v || *v < std::numeric_limits<T>::min() || *v > std::numeric_limits<T>::max()) return std::nullopt;
    return static_cast<T>(*v);
  } else {
    auto v = getUInt64(d, key);
    if (!v || *v > std::numeric_limits<T>::max()) return std::nullopt;
    return static_cast<T>(*v);
  }
}

// Parses outside JSON text; absent when it is not valid JSON.
std::optional<Dict> parse(std::string_view text);

}  // namespace tlk::dict
