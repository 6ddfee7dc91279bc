/*
 * Tests BezierPath geometry: flattening curves and ovals into polylines, bounds, and
 * strokedOutline, which turns a stroke with its width, caps and joins into a path that can be
 * filled. The outline tests render the stroke and a fill of its outline into separate ImageContext
 * bitmaps and compare coverage pixel by pixel. Because of that they also depend on
 * GraphicsContext's rasterisation.
 */
#include "Platform/UI/BezierPath.h"

#include <gtest/gtest.h>

#include <cmath>

#include "Platform/UI/ImageContext.h"
#include "Platform/UI/PixelProbe.h"

namespace tlk::ui {
namespace {

TEST(BezierPathTest, FlattenedCurvesStayOnTheCurve) {
  BezierPath p;
  p.moveTo({0, 0});
  // The first point is the end and the second is the control. With control (50, 100) the curve is
  // x = 100t, y = 2t(1 − t)·100, which peaks at y = 50 when t = 0.5.
  p.quadCurveTo({100, 0}, {50, 100});
  p.appendOval(Rect::make(200, 0, 100, 50));
  // Flattening gives one polyline per subpath: the curve stays open and the oval is closed.
  const auto lines = p.flatten(0.1);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_FALSE(lines[0].closed);
  EXPECT_EQ(lines[0].points.front(), (Point{0, 0}));
  EXPECT_EQ(lines[0].points.back(), (Point{100, 0}));
  for (const Point& q : lines[0].points) {
    // x = 100t, y = 200t(1-t) on this curve.
    const double t = q.x / 100;
    EXPECT_NEAR(q.y, 200 * t * (1 - t), 1e-9);
  }
  EXPECT_GT(lines[0].points.size(), 10u);
  EXPECT_TRUE(lines[1].closed);
  for (const Point& q : lines[1].points) {
    // The oval rect gives centre (250, 25) and radii 50 and 25; on the ellipse the normalised
    // squares sum to 1.
    const double ex = (q.x - 250) / 50, ey = (q.y - 25) / 25;
    EXPECT_NEAR(ex * ex + ey * ey, 1.0, 0.01);
  }
  // The height of 100 reaches the control point's y, even though the curve peaks at 50, so bounds
  // include control points.
  EXPECT_EQ(p.bounds(), Rect::make(0, 0, 300, 100));
}

// Filling the outline must cover what stroking the path covers.
void expectOutlineMatchesStroke(const BezierPath& path) {
  // Scale 1 makes each pixel one point.
  auto stroked = ImageContext::make({200, 200}, false, 1);
  auto filled = ImageContext::make({200, 200}, false, 1);
  stroked->context().strokePath(path, Color::black());
  filled->context().fillPath(path.strokedOutline(), Color::black());
  const auto a = stroked->image(), b = filled->image();
  int differing = 0, covered = 0;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 200; ++x) {
      // A pixel counts as covered only when it is more than half opaque, so small differences in
      // edge antialiasing mostly drop out.
      const bool inA = test::alphaOf(a->pixelAt(x, y)) > 128, inB = test::alphaOf(b->pixelAt(x, y)) > 128;
      differing += inA != inB;
      covered += inA;
    }
  }
  // Stops early if almost nothing was drawn, because the allowance below would then say little.
  ASSERT_GT(covered, 100);
  // The allowance is 2% of covered pixels plus 8. For example, 3000 covered pixels permit fewer
  // than 68 differing ones.
  EXPECT_LT(differing, covered / 50 + 8) << "covered " << covered;
}

TEST(BezierPathTest, StrokedOutlineCoversTheStroke) {
  struct Case {
    const char* name;
    LineCap cap;
    LineJoin join;
  };
  // Each case pairs one cap with one join, and SCOPED_TRACE labels any failure with the case's
  // name.
  for (const Case& c :
       {Case{"round", LineCap::Round, LineJoin::Round}, Case{"butt-miter", LineCap::Butt, LineJoin::Miter},
        Case{"square-bevel", LineCap::Square, LineJoin::Bevel}}) {
    SCOPED_TRACE(c.name);
    BezierPath zigzag;
    zigzag.moveTo({20, 30});
    zigzag.lineTo({100, 40});
    zigzag.lineTo({40, 120});
    // Ending with a curve exercises a line-to-curve join and the flattening of the curve inside
    // the outline.
    zigzag.quadCurveTo({170, 170}, {150, 60});
    zigzag.setLineWidth(12);
    zigzag.setLineCap(c.cap);
    zigzag.setLineJoin(c.join);
    expectOutlineMatchesStroke(zigzag);
  }
  // A closed oval has no caps, so only the outline along a curve is compared.
  BezierPath oval = BezierPath::oval(Rect::make(30, 40, 140, 90));
  oval.setLineWidth(9);
  expectOutlineMatchesStroke(oval);
}

TEST(BezierPathTest, OutlineOfAClosedShapeLeavesItsInsideOpen) {
  BezierPath r = BezierPath::rect(Rect::make(50, 50, 100, 100));
  r.setLineWidth(10);
  const BezierPath outline = r.strokedOutline();
  // Width 10 puts the edges 5 on each side of the rectangle: an outer loop from 45 to 155 and an
  // inner loop from 55 to 145.
  EXPECT_EQ(outline.flatten(0.1).size(), 2u);  // outer and inner edge
  auto ctx = ImageContext::make({200, 200}, false, 1);
  ctx->context().fillPath(outline, Color::black());
  const auto img = ctx->image();
  // (100, 100) lies in the hole, (50, 100) on the original edge inside the ring, and (42, 100)
  // outside the outer edge.
  EXPECT_EQ(test::alphaOf(img->pixelAt(100, 100)), 0u);
  EXPECT_EQ(test::alphaOf(img->pixelAt(50, 100)), 255u);
  EXPECT_EQ(test::alphaOf(img->pixelAt(42, 100)), 0u);
  const Rect b = outline.bounds();
  EXPECT_NEAR(b.minX(), 45, 0.01);
  EXPECT_NEAR(b.maxX(), 155, 0.01);
}

TEST(BezierPathTest, ZeroLengthSubpathOutlinesAsItsCap) {
  BezierPath dot;
  dot.moveTo({50, 50});
  dot.lineTo({50, 50});
  dot.setLineWidth(20);
  dot.setLineCap(LineCap::Round);
  // A round cap of width 20 on a zero-length segment is a disc of radius 10 around (50, 50),
  // giving bounds 40..60.
  const Rect b = dot.strokedOutline().bounds();
  EXPECT_NEAR(b.minX(), 40, 0.01);
  EXPECT_NEAR(b.maxY(), 60, 0.01);
  dot.setLineCap(LineCap::Butt);
  // Butt caps add nothing at a zero-length segment, so the outline is empty.
  EXPECT_TRUE(dot.strokedOutline().isEmpty());

  BezierPath lone;  // a move alone draws nothing
  lone.moveTo({5, 5});
  lone.setLineCap(LineCap::Round);
  EXPECT_TRUE(lone.strokedOutline().isEmpty());
}

}  // namespace
}  // namespace tlk::ui
