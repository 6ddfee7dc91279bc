#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tlk::demo {

// Numbers typed by a user, read strictly: the whole text must be the number ("3abc", "2.9" for a
// whole number, "nan", "inf" and overflowing figures are refused). On refusal `error` says what was
// expected, with the range.
std::optional<int64_t> wholeNumberIn(std::string_view text, int64_t min, int64_t max, std::string& error);
std::optional<uint64_t> unsignedNumber(std::string_view text, std::string& error);
std::optional<double> finiteNumberIn(std::string_view text, double min, double max, std::string& error);

// "from A to B" with the bounds as a person writes them.
std::string rangeText(double min, double max);

}  // namespace tlk::demo
