/*
 * Checks measureText against itself rather than against fixed metrics: longer text is wider, a
 * narrow width wraps onto a second line, doubling the font size roughly doubles the width, and an
 * unknown family still measures. Drawing is checked by rendering at scale 2 and requiring every
 * covered pixel to lie inside the target rectangle.
 */
#include "Platform/UI/TextLayout.h"

#include <gtest/gtest.h>

#include "Platform/UI/ImageContext.h"
#include "Platform/UI/PixelProbe.h"

namespace tlk::ui {
namespace {

TEST(TextLayoutTest, MeasureGrowsWithTextAndWrapsAtWidth) {
  const TextStyle style{Font::system(20)};
  // A width of 1e9 keeps the text from wrapping.
  const Size one = measureText("Hello", style, 1e9);
  const Size two = measureText("Hello Hello", style, 1e9);
  EXPECT_GT(one.width, 20);
  // The bound is 1.8 rather than 2 so the space between the words and spacing differences still
  // pass.
  EXPECT_GT(two.width, one.width * 1.8);
  EXPECT_NEAR(two.height, one.height, 0.5);
  EXPECT_GT(one.height, 18);

  const Size wrapped = measureText("Hello Hello", style, one.width * 1.3);
  EXPECT_LE(wrapped.width, one.width * 1.3);
  // 1.3 widths fit one "Hello" but not two, so the second word goes to a new line and the height
  // roughly doubles.
  EXPECT_NEAR(wrapped.height, 2 * one.height, 2);

  const Size bigger = measureText("Hello", TextStyle{Font::system(40)}, 1e9);
  EXPECT_NEAR(bigger.width, 2 * one.width, one.width * 0.15);
  // An unknown family falls back to a font that exists.
  EXPECT_GT(measureText("Hello", TextStyle{Font{"No Such Family 123", 20}}, 1e9).width, 20);

  EXPECT_EQ(measureText("", style, 100), (Size{}));
  // Bytes that are not valid UTF-8 measure as an empty Size, the same as the empty string.
  EXPECT_EQ(measureText("\xff\xfe bad", style, 100), (Size{}));
}

TEST(TextLayoutTest, DrawnTextStaysInItsRectangle) {
  auto ctx = ImageContext::make({200, 100}, false, 2);
  const TextStyle style{Font::system(16), Color::fromARGB(0xFF00FF00)};
  ctx->context().drawText("wrapped words that do not fit on one line", style, Rect::make(10, 10, 80, 40));
  const auto img = ctx->image();
  int inside = 0, outside = 0;
  for (int y = 0; y < img->pixelHeight(); ++y) {
    for (int x = 0; x < img->pixelWidth(); ++x) {
      const uint32_t p = img->pixelAt(x, y);
      if (test::alphaOf(p) == 0) continue;
      // Every covered pixel must be strongly green, the style's colour.
      EXPECT_GT(test::greenOf(p), 200u);
      // The rect (10, 10, 80, 40) in points is x 20..180 and y 20..100 in pixels at scale 2.
      const bool in = x >= 20 && x < 180 && y >= 20 && y < 100;
      (in ? inside : outside)++;
    }
  }
  EXPECT_GT(inside, 200);
  EXPECT_EQ(outside, 0);
}

}  // namespace
}  // namespace tlk::ui
