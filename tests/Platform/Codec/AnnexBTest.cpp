/*
 * Checks that splitAnnexB cuts a byte stream at both three- and four-byte start codes into unit
 * bodies without the codes. It drops trailing zero padding, bytes before the first code and empty
 * units, and keeps emulation-prevention bytes inside a unit.
 */
#include "Platform/Codec/AnnexB.h"

#include <gtest/gtest.h>

namespace tlk::codec {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies each returned span into its own vector so whole cases compare by value with EXPECT_EQ.
std::vector<Bytes> split(const Bytes& stream) {
  std::vector<Bytes> out;
  for (auto unit : splitAnnexB(stream)) out.emplace_back(unit.begin(), unit.end());
  return out;
}

TEST(AnnexBTest, SplitsOnBothStartCodeLengths) {
  struct Case {
    const char* name;
    Bytes stream;
    std::vector<Bytes> units;
  };
  const Case cases[] = {
      {"mixed codes",
       {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3, 0, 0, 0, 1, 0x65, 4, 5},
       {{0x67, 1, 2}, {0x68, 3}, {0x65, 4, 5}}},
      {"trailing zeros dropped", {0, 0, 1, 0x41, 9, 0, 0, 0, 0, 0, 1, 0x41, 8}, {{0x41, 9}, {0x41, 8}}},
      {"leading garbage ignored", {7, 7, 0, 0, 1, 0x06, 1}, {{0x06, 1}}},
      {"no start code", {1, 2, 3, 4}, {}},
      {"empty unit skipped", {0, 0, 1, 0, 0, 1, 0x09, 0xF0}, {{0x09, 0xF0}}},
      {"emulation prevention kept", {0, 0, 1, 0x65, 0, 0, 3, 1}, {{0x65, 0, 0, 3, 1}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split(c.stream), c.units) << c.name;
  }
}

}  // namespace
}  // namespace tlk::codec
