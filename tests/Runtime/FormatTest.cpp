/*
 * Tests format, a printf-style formatter that also accepts %@ for any printable value. The cases
 * show that length modifiers need not match argument types, and that %@ uses a description()
 * method, dumps a Dict, and prints (null) for empty pointers and optionals. They also show that
 * missing or extra arguments and unknown specifiers never read past the arguments supplied.
 */
#include "Runtime/Format.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "Runtime/Dict.h"

namespace tlk {
namespace {

struct Named {
  // %@ prints what this method returns.
  std::string description() const { return "<Named 'x'>"; }
};

TEST(Format, Conversions) {
  const int64_t uid = 8041234567890;
  // %d with int16_t and %ld with size_t or int show that modifiers don't have to match the
  // argument's type; true prints as 1, and non-ASCII text in the format is copied unchanged.
  struct Case {
    std::string got, want;
  } cases[] = {
      {format("seq:%d from:%lld", int16_t(-5), uid), "seq:-5 from:8041234567890"},
      {format("%u %lu", 4000000000u, uint64_t(18446744073709551615ull)), "4000000000 18446744073709551615"},
      {format("%ld States, %ld Events", size_t(3), 7), "3 States, 7 Events"},
      {format("%f|%.2f|%5.1f", 1.5, 2.0 / 3, 3.14159), "1.500000|0.67|  3.1"},
      {format("%02d:%03d", 7, 42), "07:042"},
      {format("%s and %@", "text", std::string("more")), "text and more"},
      {format("%@ %@ %@", Named{}, 12, true), "<Named 'x'> 12 1"},
      {format("%@|%@", std::shared_ptr<Named>(), std::optional<int>()), "(null)|(null)"},
      {format("%@", Dict{{"b", 1}, {"a", "x"}}), R"({"b":1,"a":"x"})"},
      {format("100%% done"), "100% done"},
      {format("%5s|%-5s|%.2s", "ab", "cd", "xyz"), "   ab|cd   |xy"},
      {format("state:%@ 延迟3秒 %d", "Idle", 3), "state:Idle 延迟3秒 3"},
      {format("%x", 255), "ff"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, PointerPrintsTheAddress) {
  int x = 0;
  char want[32];
  // The expected text is built with snprintf's own %p, so the platform's spelling of a pointer is
  // what gets compared.
  std::snprintf(want, sizeof want, "%p", static_cast<void*>(&x));
  EXPECT_EQ(format("<%p>", static_cast<const void*>(&x)), std::string("<") + want + ">");
}

TEST(Format, MissingArgumentsAndBadSpecifiersDoNotOverRead) {
  // Missing arguments print nothing, a trailing % and the unknown %k stay literal, and extra
  // arguments are ignored.
  EXPECT_EQ(format("a %d b %@ c"), "a  b  c");
  EXPECT_EQ(format("%d %d", 1), "1 ");
  EXPECT_EQ(format("trailing %"), "trailing %");
  EXPECT_EQ(format("%k stays", 1), "%k stays");
  EXPECT_EQ(format("%d", 1, 2, 3), "1");
}

TEST(Format, LongTextIsNotCut) {
  const std::string big(5000, 'x');
  EXPECT_EQ(format("[%@]", big), "[" + big + "]");
  // Width 300 pads to the full 300 characters, and the 5000-character string shows that output is
  // not limited by a fixed buffer.
  EXPECT_EQ(format("%300d", 1).size(), 300u);
}

}  // namespace
}  // namespace tlk
