/*
 * Reads numbers a user typed through one template, readAll, which accepts a value only when
 * std::from_chars uses up the whole text. The three public readers then apply their own range or
 * finiteness checks. On refusal they fill the caller's `error` with the expected range from
 * rangeText and the offending text in quotes.
 */
#include "NumberText.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace tlk::demo {

namespace {

std::string quoted(std::string_view text) {
  return "'" + std::string(text) + "'";
}

// The whole text as a number of type T, or none.
template <typename T>
std::optional<T> readAll(std::string_view text) {
  T value{};
  const char* end = text.data() + text.size();
  // No leading spaces or '+'; "inf" and "nan" are read and left to the callers' finiteness check.
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // The test ptr != end refuses trailing characters. "3abc" stops at 'a', and "2.9" read as
  // int64_t stops at '.', so both are refused.
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

}  // namespace

std::string rangeText(double min, double max) {
  char text[96];
  // %g drops trailing zeros, so the bounds 0 and 1.5 give "from 0 to 1.5".
  std::snprintf(text, sizeof text, "from %g to %g", min, max);
  return text;
}

std::optional<int64_t> wholeNumberIn(std::string_view text, int64_t min, int64_t max, std::string& error) {
  const auto value = readAll<int64_t>(text);
  // One test covers both a failed read and a value outside [min, max].
  if (!value || *value < min || *value > max) {
    error = "expected a whole number " + rangeText(double(min), double(max)) + ", got " + quoted(text);
    return std::nullopt;
  }
  return value;
}

std::optional<uint64_t> unsignedNumber(std::string_view text, std::string& error) {
  const auto value = readAll<uint64_t>(text);
  if (!value) {
    error = "expected a whole number from 0 to 18446744073709551615, got " + quoted(text);
    return std::nullopt;
  }
  return value;
}

std::optional<double> finiteNumberIn(std::string_view text, double min, double max, std::string& error) {
  const auto value = readAll<double>(text);
  // std::isfinite is needed because from_chars accepts "inf" and "nan". A NaN would pass both
  // range comparisons, since every comparison with NaN is false.
  if (!value || !std::isfinite(*value) || *value < min || *value > max) {
    error = "expected a number " + rangeText(min, max) + ", got " + quoted(text);
    return std::nullopt;
  }
  return value;
}

}  // namespace tlk::demo
