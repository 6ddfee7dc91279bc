/*
 * Tests the typed readers of Dict parsed from JSON. Each getter returns an empty optional, or
 * nullptr for objects and arrays, when the key is missing, the value has another type, or the
 * number does not fit the target exactly. Values are never converted, rounded or clamped. Parsing
 * fails as a whole on broken text, and object keys keep their insertion order.
 */
#include "Runtime/Dict.h"

#include <gtest/gtest.h>

namespace tlk {
namespace {

TEST(DictReaders, MissingIllTypedAndOutOfRangeReadAsAbsent) {
  const Dict d = *dict::parse(R"({
    "i": 42, "neg": -7, "big": 18446744073709551615, "f": 2.0, "frac": 2.5, "s": "12",
    "b": true, "o": {"k": 1}, "a": [1, 2], "n": null, "huge": 1e300
  })");

  EXPECT_EQ(dict::getInt64(d, "i"), 42);
  EXPECT_EQ(dict::getInt64(d, "neg"), -7);
  // 2.0 is accepted because it is a whole number.
  EXPECT_EQ(dict::getInt64(d, "f"), 2);  // whole number written as a float
  // 2^64 − 1 is above the int64 maximum. The fraction, 1e300, the string "12" and null are all
  // refused as well, none of them converted.
  EXPECT_EQ(dict::getInt64(d, "big"), std::nullopt);
  EXPECT_EQ(dict::getInt64(d, "frac"), std::nullopt);
  EXPECT_EQ(dict::getInt64(d, "huge"), std::nullopt);
  EXPECT_EQ(dict::getInt64(d, "s"), std::nullopt);
  EXPECT_EQ(dict::getInt64(d, "missing"), std::nullopt);
  EXPECT_EQ(dict::getInt64(d, "n"), std::nullopt);

  // The same big value fits getUInt64, while −7 is refused for an unsigned type.
  EXPECT_EQ(dict::getUInt64(d, "big"), 18446744073709551615ull);
  EXPECT_EQ(dict::getUInt64(d, "neg"), std::nullopt);

  // getInt<T> checks the range of T: −7 fits int8_t but not uint16_t, and 2147483648 is one above
  // the int32 maximum.
  EXPECT_EQ(dict::getInt<uint16_t>(d, "i"), 42);
  EXPECT_EQ(dict::getInt<uint16_t>(d, "neg"), std::nullopt);
  EXPECT_EQ(dict::getInt<int8_t>(d, "neg"), -7);
  EXPECT_EQ((dict::getInt<int32_t>(*dict::parse(R"({"x": 2147483648})"), "x")), std::nullopt);

  // getDouble widens integers but rejects strings; getString and getBool do no conversion.
  EXPECT_EQ(dict::getDouble(d, "frac"), 2.5);
  EXPECT_EQ(dict::getDouble(d, "i"), 42.0);
  EXPECT_EQ(dict::getDouble(d, "s"), std::nullopt);
  EXPECT_EQ(dict::getString(d, "s"), "12");
  EXPECT_EQ(dict::getString(d, "i"), std::nullopt);
  EXPECT_EQ(dict::getBool(d, "b"), true);
  EXPECT_EQ(dict::getBool(d, "s"), std::nullopt);

  // getObject and getArray return pointers into d, or nullptr when the value is missing or of
  // another kind.
  ASSERT_NE(dict::getObject(d, "o"), nullptr);
  EXPECT_EQ(dict::getInt64(*dict::getObject(d, "o"), "k"), 1);
  EXPECT_EQ(dict::getObject(d, "a"), nullptr);
  ASSERT_NE(dict::getArray(d, "a"), nullptr);
  EXPECT_EQ(dict::getArray(d, "a")->size(), 2u);
}

TEST(DictReaders, NonObjectsAndBrokenTextAreHandled) {
  // Looking up a key in an array or a string yields absent rather than an error.
  EXPECT_EQ(dict::getInt64(Dict::array({1, 2}), "0"), std::nullopt);
  EXPECT_EQ(dict::getString(Dict("text"), "x"), std::nullopt);
  // Truncated and non-JSON text give nullopt, while a top-level array parses.
  EXPECT_EQ(dict::parse("{\"a\": "), std::nullopt);
  EXPECT_EQ(dict::parse("not json"), std::nullopt);
  ASSERT_TRUE(dict::parse("[1]"));
}

TEST(DictReaders, KeyOrderIsKept) {
  Dict d;
  d["z"] = 1;
  d["a"] = 2;
  d["m"] = 3;
  // dump writes keys in insertion order, with no spaces.
  EXPECT_EQ(d.dump(), R"({"z":1,"a":2,"m":3})");
}

}  // namespace
}  // namespace tlk
