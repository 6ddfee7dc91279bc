/*
 * Round-trips a four-colour image through the PNG and JPEG encoders, and through a lossless WebP
 * built directly with libwebp, and back through decodeImage. It also checks that damaged, unknown,
 * empty and oversized inputs are refused, as are pictures above a caller's pixel limit. quadrants
 * builds the source in an ImageContext. expectQuadrants samples each quadrant with a per-byte
 * tolerance suited to how lossy the format is.
 */
#include "Platform/UI/ImageCodec.h"

#include <gtest/gtest.h>
#include <webp/encode.h>
#include <zlib.h>

#include <cstdlib>

#include "Platform/UI/ImageContext.h"
#include "Platform/UI/PixelProbe.h"

namespace tlk::ui {
namespace {

// Four quadrants: red, green, blue, and half-transparent white.
std::shared_ptr<const Image> quadrants() {
  // At scale 1 this is 40×30 pixels, split into 20×15 quadrants.
  auto ctx = ImageContext::make({40, 30}, false, 1);
  ctx->context().fillRect(Rect::make(0, 0, 20, 15), Color::fromARGB(0xFFFF0000));
  ctx->context().fillRect(Rect::make(20, 0, 20, 15), Color::fromARGB(0xFF00FF00));
  ctx->context().fillRect(Rect::make(0, 15, 20, 15), Color::fromARGB(0xFF0000FF));
  ctx->context().fillRect(Rect::make(20, 15, 20, 15), Color::fromARGB(0x80FFFFFF));
  return ctx->image();
}

void expectQuadrants(const Image& img, int tolerance, bool hasAlpha) {
  ASSERT_EQ(img.pixelWidth(), 40);
  ASSERT_EQ(img.pixelHeight(), 30);
  // Each of the four bytes of the ARGB word, alpha included, must fall within the tolerance.
  auto near = [tolerance](uint32_t got, uint32_t want) {
    for (int shift : {0, 8, 16, 24}) {
      if (std::abs(int((got >> shift) & 0xFF) - int((want >> shift) & 0xFF)) > tolerance) return false;
    }
    return true;
  };
  EXPECT_PRED2(near, img.pixelAt(5, 5), 0xFFFF0000u);
  EXPECT_PRED2(near, img.pixelAt(35, 5), 0xFF00FF00u);
  EXPECT_PRED2(near, img.pixelAt(5, 25), 0xFF0000FFu);
  // JPEG carries no alpha, so the half-transparent quadrant is checked only for formats that keep
  // alpha.
  if (hasAlpha) {
    EXPECT_PRED2(near, img.pixelAt(35, 25), 0x80FFFFFFu);
  }
}

TEST(ImageCodecTest, PngRoundTripKeepsPixelsAndAlpha) {
  const auto png = encodePNG(*quadrants());
  ASSERT_TRUE(png);
  const auto back = decodeImage(*png);
  ASSERT_TRUE(back);
  expectQuadrants(*back, 1, true);
}

TEST(ImageCodecTest, JpegRoundTripIsClose) {
  const auto jpeg = encodeJPEG(*quadrants(), 0.9);
  ASSERT_TRUE(jpeg);
  // A JPEG stream begins with the marker byte 0xFF.
  EXPECT_EQ((*jpeg)[0], 0xFF);
  const auto back = decodeImage(*jpeg);
  ASSERT_TRUE(back);
  expectQuadrants(*back, 12, false);
  // After JPEG the half-transparent quadrant comes back fully opaque.
  EXPECT_EQ(test::alphaOf(back->pixelAt(35, 25)), 255u);
}

std::vector<uint8_t> losslessWebP(const Image& src) {
  std::vector<uint8_t> straight;
  for (int y = 0; y < src.pixelHeight(); ++y)
    for (int x = 0; x < src.pixelWidth(); ++x) {
      const uint32_t p = src.pixelAt(x, y);
      // Each ARGB word is reordered into the R, G, B, A bytes that WebPEncodeLosslessRGBA reads;
      // the row stride is width × 4.
      straight.insert(straight.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), uint8_t(p >> 24)});
    }
  uint8_t* out = nullptr;
  const size_t size = WebPEncodeLosslessRGBA(straight.data(), src.pixelWidth(), src.pixelHeight(),
                                             src.pixelWidth() * 4, &out);
  std::vector<uint8_t> webp(out, out + size);
  WebPFree(out);
  return webp;
}

TEST(ImageCodecTest, WebpIsDecoded) {
  const auto webp = losslessWebP(*quadrants());
  ASSERT_FALSE(webp.empty());
  const auto back = decodeImage(webp);
  ASSERT_TRUE(back);
  expectQuadrants(*back, 1, true);
}

TEST(ImageCodecTest, RefusesDamagedUnknownAndOversizedInput) {
  const auto png = *encodePNG(*quadrants());
  // Half of a valid PNG is refused, as are nine bytes with no known signature, an empty input, and
  // six bytes that open like a JPEG and then stop.
  EXPECT_FALSE(decodeImage(std::span(png).first(png.size() / 2)));
  EXPECT_FALSE(decodeImage(std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_FALSE(decodeImage({}));
  EXPECT_FALSE(decodeImage(std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xE0, 0, 0}));

  // A header claiming 20000 x 20000 pixels is refused before any pixel memory is taken.
  auto huge = png;
  const uint8_t dims[8] = {0, 0, 0x4E, 0x20, 0, 0, 0x4E, 0x20};
  // IHDR data starts at offset 16, after the 8-byte signature and the chunk's 4-byte length and
  // 4-byte type; width and height are stored big-endian.
  std::copy(std::begin(dims), std::end(dims), huge.begin() + 16);  // IHDR width and height
  // The CRC covers the chunk type and its 13 data bytes and is written back big-endian at 29..32,
  // so only the claimed size can make the file unacceptable.
  const uLong crc = crc32(0, huge.data() + 12, 17);                // chunk type and data
  for (int i = 0; i < 4; ++i) huge[29 + i] = uint8_t(crc >> (24 - 8 * i));
  EXPECT_FALSE(decodeImage(huge));
}

TEST(ImageCodecTest, ACallersPixelLimitRefusesLargerPicturesOfEveryFormat) {
  const auto src = quadrants();  // 40 x 30 = 1200 pixels
  const std::pair<const char*, std::vector<uint8_t>> forms[] = {
      {"png", *encodePNG(*src)}, {"jpeg", *encodeJPEG(*src, 0.9)}, {"webp", losslessWebP(*src)}};
  for (const auto& [name, bytes] : forms) {
    // A third argument of exactly 1200 passes and 1199 fails, so the limit is inclusive for every
    // format.
    EXPECT_TRUE(decodeImage(bytes, 1.0, 1200)) << name;
    EXPECT_FALSE(decodeImage(bytes, 1.0, 1199)) << name;
  }
}

}  // namespace
}  // namespace tlk::ui
