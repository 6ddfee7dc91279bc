/*
 * Renders through GraphicsContext into ImageContext bitmaps and reads the pixels back to check
 * stroking, filling, blend modes, the graphics-state stack, transforms, clipping, dashes, image
 * drawing and the limits on bitmap size. Colours are 0xAARRGGBB both going in through
 * Color::fromARGB and coming out of pixelAt, so expected pixels are written in that form.
 */
#include "Platform/UI/GraphicsContext.h"

#include <gtest/gtest.h>

#include <numbers>

#include "Platform/UI/ImageContext.h"
#include "Platform/UI/PixelProbe.h"

namespace tlk::ui {
namespace {

using test::alphaOf;
using test::blueOf;
using test::pixelAtPoint;
using test::redOf;

// Builds a single straight segment with a given width, leaving the cap at its default.
BezierPath line(Point a, Point b, double width) {
  BezierPath p;
  p.moveTo(a);
  p.lineTo(b);
  p.setLineWidth(width);
  return p;
}

TEST(GraphicsContextTest, StrokeFillAndClearBlend) {
  // A size of 100×50 points at scale 2 gives 200×100 pixels, which is why probes go through
  // pixelAtPoint.
  auto ctx = ImageContext::make({100, 50}, false, 2);
  ASSERT_TRUE(ctx);
  GraphicsContext& g = ctx->context();
  g.fillRect(Rect::make(0, 0, 100, 50), Color::fromARGB(0xFF0000FF));
  // A width of 6 centred on y = 25 covers y 22..28, so (20, 25) is red and (20, 10) stays blue.
  g.strokePath(line({10, 25}, {90, 25}, 6), Color::fromARGB(0xFFFF0000));
  g.saveGState();
  // Setting Clear inside save and restore means the restore brings back the earlier blend mode
  // before the next stroke.
  g.setBlendMode(BlendMode::Clear);
  g.strokePath(line({50, 0}, {50, 50}, 10), Color::black());
  g.restoreGState();
  g.strokePath(line({70, 0}, {70, 50}, 2), Color::fromARGB(0x80000000));  // blend back to normal

  const auto img = ctx->image();
  EXPECT_EQ(img->pixelWidth(), 200);
  EXPECT_EQ(img->size(), (Size{100, 50}));
  EXPECT_EQ(pixelAtPoint(*img, 20, 25), 0xFFFF0000u);
  EXPECT_EQ(pixelAtPoint(*img, 20, 10), 0xFF0000FFu);
  EXPECT_EQ(pixelAtPoint(*img, 50, 10), 0u);  // erased down to transparent
  // Half-transparent black over opaque blue: 0x80 is alpha 128, so blue becomes about 255·(1 −
  // 128/255) ≈ 127, while alpha stays 255.
  const uint32_t half = pixelAtPoint(*img, 70, 10);
  EXPECT_EQ(alphaOf(half), 255u);
  EXPECT_NEAR(blueOf(half), 128, 2);
}

TEST(GraphicsContextTest, TransformsAndClipping) {
  auto ctx = ImageContext::make({100, 100}, false, 1);
  GraphicsContext& g = ctx->context();
  g.saveGState();
  // After translating and then rotating by π/2, a point (x, y) lands at (50 − y, 50 + x), so the
  // rect (0, −5, 40, 10) covers x 45..55 and y 50..90.
  g.translateBy(50, 50);
  g.concatCTM(AffineTransform::rotation(std::numbers::pi / 2));
  g.fillRect(Rect::make(0, -5, 40, 10), Color::black());  // rotated to point down
  g.restoreGState();
  g.saveGState();
  // The clip lives between save and restore, so only the 20×20 corner receives the red fill.
  g.clipToRect(Rect::make(0, 0, 20, 20));
  g.fillRect(Rect::make(0, 0, 100, 100), Color::fromARGB(0xFFFF0000));
  g.restoreGState();
  g.concatCTM(AffineTransform{0, 0, 0, 0, 0, 0});  // singular: ignored, context stays usable
  g.fillRect(Rect::make(80, 0, 10, 10), Color::black());

  const auto img = ctx->image();
  EXPECT_EQ(alphaOf(img->pixelAt(50, 80)), 255u);
  // (80, 50) is where the rect would have landed without the rotation.
  EXPECT_EQ(alphaOf(img->pixelAt(80, 50)), 0u);
  EXPECT_EQ(redOf(img->pixelAt(10, 10)), 255u);
  EXPECT_EQ(alphaOf(img->pixelAt(30, 10)), 0u);
  // The fill at 80..90 lies outside the earlier clip, so coverage here shows that restoring
  // removed the clip and that the singular transform changed nothing.
  EXPECT_EQ(alphaOf(img->pixelAt(85, 5)), 255u);
}

TEST(GraphicsContextTest, DashLeavesGapsByPhase) {
  auto ctx = ImageContext::make({100, 20}, false, 1);
  BezierPath p = line({0, 10}, {100, 10}, 2);
  // With phase 0 the pattern is dash 0..5, gap 5..10, dash 10..15, which gives the probes at x 2,
  // 7 and 12.
  p.setLineDash({5, 5}, 0);
  ctx->context().strokePath(p, Color::black());
  auto img = ctx->image();
  EXPECT_EQ(alphaOf(img->pixelAt(2, 10)), 255u);
  EXPECT_EQ(alphaOf(img->pixelAt(7, 10)), 0u);
  EXPECT_EQ(alphaOf(img->pixelAt(12, 10)), 255u);

  auto shifted = ImageContext::make({100, 20}, false, 1);
  // Phase 5 starts the pattern at its gap: gap 0..5, then dash 5..10.
  p.setLineDash({5, 5}, 5);
  shifted->context().strokePath(p, Color::black());
  img = shifted->image();
  EXPECT_EQ(alphaOf(img->pixelAt(2, 10)), 0u);
  EXPECT_EQ(alphaOf(img->pixelAt(7, 10)), 255u);
}

TEST(GraphicsContextTest, PictureIsScaledIntoItsRectangle) {
  auto src = ImageContext::make({2, 2}, false, 1);
  src->context().fillRect(Rect::make(0, 0, 1, 2), Color::fromARGB(0xFFFF0000));
  src->context().fillRect(Rect::make(1, 0, 1, 2), Color::fromARGB(0xFF0000FF));
  const auto picture = src->image();

  auto ctx = ImageContext::make({100, 100}, true, 1);
  ctx->context().setInterpolationQuality(InterpolationQuality::Low);
  // Each source column is stretched to 30 points across x 20..80, over y 30..70. With Low quality,
  // exact colours are expected at x 25 and 75, well inside each half.
  ctx->context().drawImage(*picture, Rect::make(20, 30, 60, 40));
  const auto img = ctx->image();
  EXPECT_EQ(img->pixelAt(25, 50), 0xFFFF0000u);
  EXPECT_EQ(img->pixelAt(75, 50), 0xFF0000FFu);
  EXPECT_EQ(img->pixelAt(50, 20), 0xFFFFFFFFu);  // opaque context starts white
  // y = 75 lies below the rect's bottom edge at 70.
  EXPECT_EQ(img->pixelAt(50, 75), 0xFFFFFFFFu);
}

TEST(GraphicsContextTest, BitmapSizeIsBounded) {
  // Refused cases, in order: a zero dimension, a width of 20000, a 10000×10000 area, and scale 0.
  EXPECT_FALSE(ImageContext::make({0, 10}, false, 1));
  EXPECT_FALSE(ImageContext::make({20000, 10}, false, 1));
  EXPECT_FALSE(ImageContext::make({10000, 10000}, false, 1));
  EXPECT_FALSE(ImageContext::make({10, 10}, false, 0));
  EXPECT_TRUE(ImageContext::make({1920, 1080}, false, 1));
}

}  // namespace
}  // namespace tlk::ui
