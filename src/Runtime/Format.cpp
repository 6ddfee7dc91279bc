/*
 * Implements printf-style formatting over a type-erased list of arguments. A FormatArg holds a
 * signed, unsigned, float or pointer value in a union tagged by its kind, or else text. It
 * converts between kinds on request, so a mismatched conversion still prints something. formatArgs
 * scans the format and splits each directive into flags, width and precision. It drops the
 * caller's length modifier, passes numbers to snprintf with its own modifier and passes text to
 * appendText. Arguments are taken in order, one per conversion, except for %% and unknown
 * conversions.
 */
#include "Runtime/Format.h"

#include <cinttypes>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace tlk {

// A dictionary becomes its compact JSON text, so it prints as JSON, and any numeric read of it
// gives 0.
FormatArg::FormatArg(const Dict& d) : kind_(Kind::Text), text_(d.dump()) {}

int64_t FormatArg::asSigned() const {
  switch (kind_) {
    case Kind::Signed:
      return i_;
    case Kind::Unsigned:
      return static_cast<int64_t>(u_);
    case Kind::Float:
      // A float truncates toward zero, e.g. 2.9 gives 2; Text and Null read as 0.
      return static_cast<int64_t>(f_);
    case Kind::Pointer:
      return static_cast<int64_t>(reinterpret_cast<uintptr_t>(p_));
    default:
      return 0;
  }
}

uint64_t FormatArg::asUnsigned() const {
  switch (kind_) {
    case Kind::Unsigned:
      return u_;
    default:
      // Signed values wrap: -1 read as unsigned gives 2^64-1, which %x prints as ffffffffffffffff.
      return static_cast<uint64_t>(asSigned());
  }
}

double FormatArg::asDouble() const {
  switch (kind_) {
    case Kind::Float:
      return f_;
    case Kind::Signed:
      return static_cast<double>(i_);
    case Kind::Unsigned:
      return static_cast<double>(u_);
    default:
      // Pointer, Text and Null read as 0.0.
      return 0;
  }
}

std::string FormatArg::description() const {
  switch (kind_) {
    case Kind::Text:
      return text_;
    case Kind::Null:
      return "(null)";
    case Kind::Signed:
      return std::to_string(i_);
    case Kind::Unsigned:
      return std::to_string(u_);
    case Kind::Float: {
      char buf[32];
      // %g keeps six significant digits, so 1234567.0 prints as 1.23457e+06.
      std::snprintf(buf, sizeof buf, "%g", f_);
      return buf;
    }
    case Kind::Pointer: {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%p", p_);
      return buf;
    }
  }
  return {};
}

namespace {

bool isFlag(char c) {
  return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isLengthModifier(char c) {
  return c == 'l' || c == 'h' || c == 'q' || c == 'z' || c == 'j' || c == 't';
}

// Formats one number with the caller's flags, width and precision through snprintf.
template <typename T>
void appendPrintf(std::string& out, std::string_view directive, char conv, const char* lengthMod, T value) {
  // The directive already holds '%', flags, width and precision; appending gives e.g. "%08" + "ll"
  // + "x".
  std::string f(directive);
  f += lengthMod;
  f += conv;
  char buf[128];
  int n = std::snprintf(buf, sizeof buf, f.c_str(), value);
  if (n < 0) return;
  // snprintf returns the full length even when it truncates, so output of 128 characters or more
  // (e.g. width 200) is formatted again into a buffer of that length plus the terminator.
  if (static_cast<size_t>(n) < sizeof buf) {
    out.append(buf, static_cast<size_t>(n));
  } else {
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), f.c_str(), value);
    out.append(big.data(), static_cast<size_t>(n));
  }
}

void appendText(std::string& out, std::string_view directive, std::string_view text) {
  // Width and precision on text: precision cuts, width pads (left with '-').
  bool left = false;
  // Starts at 1 to skip the leading '%'; of the flags, only '-' matters for text.
  size_t i = 1;
  while (i < directive.size() && isFlag(directive[i])) left |= directive[i++] == '-';
  size_t width = 0;
  while (i < directive.size() && isDigit(directive[i])) width = width * 10 + size_t(directive[i++] - '0');
  if (i < directive.size() && directive[i] == '.') {
    size_t precision = 0;
    ++i;
    while (i < directive.size() && isDigit(directive[i])) precision = precision * 10 + size_t(directive[i++] - '0');
    // Precision counts bytes: %.2s on "hello" gives "he", and "%.s" gives nothing.
    text = text.substr(0, precision);
  }
  // For example, %-6s on "ab" adds four spaces after the text and %6s adds them before.
  const size_t pad = width > text.size() ? width - text.size() : 0;
  if (!left) out.append(pad, ' ');
  out.append(text);
  if (left) out.append(pad, ' ');
}

}  // namespace

std::string formatArgs(std::string_view fmt, const FormatArg* args, size_t count) {
  std::string out;
  out.reserve(fmt.size() + 16 * count);
  size_t next = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%') {
      out += fmt[i];
      continue;
    }
    const size_t start = i++;
    // Flags, width, precision (digits only; '*' is not supported by the system's texts).
    while (i < fmt.size() && isFlag(fmt[i])) ++i;
    while (i < fmt.size() && isDigit(fmt[i])) ++i;
    if (i < fmt.size() && fmt[i] == '.') {
      ++i;
      while (i < fmt.size() && isDigit(fmt[i])) ++i;
    }
    // The directive ends before the length modifier, which is skipped and discarded, so %ld, %lld
    // and %d all go through the same "ll" path.
    const std::string_view directive = fmt.substr(start, i - start);
    while (i < fmt.size() && isLengthModifier(fmt[i])) ++i;
    // A format that ends inside a directive, e.g. "50%" or "%-5", is copied as written.
    if (i >= fmt.size()) {
      out.append(fmt.substr(start));
      break;
    }
    const char conv = fmt[i];
    if (conv == '%') {
      // The continue skips ++next, so %% takes no argument; "%5%" also prints a single '%'.
      out += '%';
      continue;
    }
    // Past the last argument, a directive prints nothing but still advances `next`.
    const FormatArg* arg = next < count ? &args[next] : nullptr;
    switch (conv) {
      case 'd':
      case 'i':
        if (arg) appendPrintf(out, directive, 'd', "ll", static_cast<long long>(arg->asSigned()));
        break;
      case 'u':
      case 'x':
      case 'X':
      case 'o':
        if (arg) appendPrintf(out, directive, conv, "ll", static_cast<unsigned long long>(arg->asUnsigned()));
        break;
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
        if (arg) appendPrintf(out, directive, conv, "", arg->asDouble());
        break;
      case 'c':
        // %c ignores flags and width and appends the low byte of the value.
        if (arg) out += static_cast<char>(arg->asSigned());
        break;
      case 'p':
        // Only a Pointer argument yields a non-null pointer; any other kind prints as a null
        // pointer.
        if (arg) appendPrintf(out, directive, 'p', "", arg->asPointer());
        break;
      case 's':
      case '@':
        // Every kind prints here: numbers in decimal, null as "(null)".
        if (arg) appendText(out, directive, arg->description());
        break;
      default:
        // Unknown conversion: keep the text as written and consume nothing.
        out.append(fmt.substr(start, i - start + 1));
        continue;
    }
    ++next;
  }
  return out;
}

}  // namespace tlk
