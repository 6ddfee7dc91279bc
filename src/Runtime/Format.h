#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "Runtime/DictFwd.h"

namespace tlk {

// One argument of a printf-style log text. `%@` prints any argument's description: strings as they
// are, numbers in decimal, dictionaries as JSON, objects through their `description()`, absent
// values as "(null)".
class FormatArg {
 public:
  enum class Kind { Signed, Unsigned, Float, Text, Pointer, Null };

  template <std::signed_integral T>
  FormatArg(T v) : kind_(Kind::Signed), i_(v) {}
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>) FormatArg(T v) : kind_(Kind::Unsigned), u_(v) {}
  FormatArg(bool v) : kind_(Kind::Signed), i_(v ? 1 : 0) {}
  FormatArg(double v) : kind_(Kind::Float), f_(v) {}
  FormatArg(float v) : kind_(Kind::Float), f_(v) {}
  FormatArg(const char* s) : kind_(s ? Kind::Text : Kind::Null), text_(s ? s : "") {}
  FormatArg(std::string_view s) : kind_(Kind::Text), text_(s) {}
  FormatArg(const std::string& s) : kind_(Kind::Text), text_(s) {}
  FormatArg(const void* p) : kind_(p ? Kind::Pointer : Kind::Null), p_(p) {}
  FormatArg(std::nullptr_t) : kind_(Kind::Null) {}
  FormatArg(const Dict& d);
  template <typename T>
  requires requires(const T& t) {
    { t.description() } -> std::convertible_to<std::string>;
  }
  FormatArg(const T& object) : kind_(Kind::Text), text_(object.description()) {}
  template <typename T>
  FormatArg(const std::shared_ptr<T>& p) : FormatArg(p ? FormatArg(*p) : FormatArg(nullptr)) {}
  template <typename T>
  FormatArg(const std::optional<T>& v) : FormatArg(v ? FormatArg(*v) : FormatArg(nullptr)) {}

  Kind kind() const { return kind_; }
  int64_t asSigned() const;
  uint64_t asUnsigned() const;
  double asDouble() const;
  const void* asPointer() const { return kind_ == Kind::Pointer ? p_ : nullptr; }
  // The `%@` / `%s` text.
  std::string description() const;

 private:
  Kind kind_;
  union {
    int64_t i_;
    uint64_t u_;
    double f_;
    const void* p_;
  };
  std::string text_;
};

// printf-style formatting with %d %i %u %ld %lld %lu %llu %x %f %g %s %p %@ %c and %%, with flags,
// width and precision. A missing argument prints nothing; a mismatched one is converted.
std::string formatArgs(std::string_view fmt, const FormatArg* args, size_t count);

template <typename... Args>
std::string format(std::string_view fmt, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return formatArgs(fmt, nullptr, 0);
  } else {
    const FormatArg list[] = {FormatArg(args)...};
    return formatArgs(fmt, list, sizeof...(Args));
  }
}

}  // namespace tlk
