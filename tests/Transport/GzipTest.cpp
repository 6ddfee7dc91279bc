/*
 * Checks the gzip pair end to end: packing then unpacking returns the same bytes for empty, tiny,
 * multi-byte UTF-8 and large inputs, unpacking stops at a size cap, and truncated, tampered or
 * non-gzip input yields nothing.
 */
#include "Transport/TLKGzip.h"

#include <gtest/gtest.h>

#include <string>

namespace tlk {
namespace {

std::vector<uint8_t> bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

TEST(Gzip, RoundTripKeepsEveryByte) {
  std::vector<uint8_t> data(200'000);
  // Multiplying and shifting the index gives a varied byte stream, so the large case does not
  // compress to almost nothing.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
  for (const auto& input : {std::vector<uint8_t>{}, bytes("x"), bytes(R"({"wb":"同步"})"), data}) {
    auto packed = pxGzippedData(input);
    ASSERT_TRUE(packed);
    // A gzip stream has a 10-byte header and an 8-byte trailer even for empty input.
    ASSERT_GE(packed->size(), 18u);
    EXPECT_EQ((*packed)[0], 0x1f);  // gzip magic
    EXPECT_EQ((*packed)[1], 0x8b);
    auto unpacked = pxGunzippedData(*packed);
    ASSERT_TRUE(unpacked);
    EXPECT_EQ(*unpacked, input);
  }
}

TEST(Gzip, BombIsRefusedAtTheCap) {
  const std::vector<uint8_t> zeros(8u << 20, 0);  // 8 MiB of zeros packs into a few KiB
  auto bomb = pxGzippedData(zeros);
  ASSERT_TRUE(bomb);
  ASSERT_LT(bomb->size(), 64u << 10);
  EXPECT_FALSE(pxGunzippedData(*bomb, 1u << 20));
  // A cap equal to the unpacked size is accepted.
  auto full = pxGunzippedData(*bomb, 8u << 20);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->size(), zeros.size());
}

TEST(Gzip, BrokenInputIsRefused) {
  auto packed = *pxGzippedData(bytes(std::string(1000, 'a') + "tail"));
  auto truncated = packed;
  truncated.resize(packed.size() / 2);
  auto corrupt = packed;
  // The trailer is the CRC-32 followed by the 4-byte length, so six bytes from the end falls
  // inside the CRC.
  corrupt[packed.size() - 6] ^= 0xff;  // CRC-32 no longer matches
  EXPECT_FALSE(pxGunzippedData(truncated));
  EXPECT_FALSE(pxGunzippedData(corrupt));
  EXPECT_FALSE(pxGunzippedData(bytes("plain text, not gzip")));
  EXPECT_FALSE(pxGunzippedData({}));
}

}  // namespace
}  // namespace tlk
