/*
 * Table-driven checks of the wrapper's plane-geometry helpers and of the convexity test for
 * quadrilaterals. Each test lists inputs with the value the helper must return and loops over the
 * rows, so adding a case means adding one row. The expected values fix the edge behaviour:
 * computeAngle yields a cosine and gives 0 when a side has no length, and segment distance
 * measures to the nearer end when the foot falls outside the segment. Overlap ignores the order of
 * the ends, and computeIntersect returns W::kParallel when two lines do not cross at a single
 * point.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "External/OpenCVWrapper.h"
#include "External/TLKQuadrilateral.h"

namespace tlk::test {
namespace {

using W = OpenCVWrapper;

TEST(OpenCVWrapperGeometryTest, DistancesAnglesAndOverlaps) {
  // Both the integer and the float point types are accepted. The first pair is a 3-4-5 triangle:
  // dx 3 and dy 4 give 5.
  EXPECT_FLOAT_EQ(W::computeDistance(TLKPointI{1, 2}, TLKPointI{4, 6}), 5);
  EXPECT_FLOAT_EQ(W::computeDistance(TLKPointF{0.5f, 0}, TLKPointF{0.5f, -2.5f}), 2.5f);

  struct AngleCase {
    TLKPointF a, b, c;
    double cosine;
  };
  // computeAngle(a, b, c) is checked as the cosine of the angle at b, so 90 degrees gives 0 and a
  // straight line gives -1. In the third row the sides from (1,1) are (2,2) and (8,0), and their
  // cosine is 16 / (sqrt(8) * 8) = sqrt(0.5). In the last row a equals b, and that zero-length
  // side must give 0.
  const AngleCase angles[] = {
      {{5, 0}, {0, 0}, {0, 3}, 0},               // right angle
      {{-2, 0}, {0, 0}, {7, 0}, -1},             // straight on
      {{3, 3}, {1, 1}, {9, 1}, std::sqrt(0.5)},  // 45 degrees, away from the origin
      {{1, 1}, {1, 1}, {4, 5}, 0},               // a side without length
  };
  for (const auto& c : angles) {
    EXPECT_NEAR(W::computeAngle(c.a, c.b, c.c), c.cosine, 1e-6) << c.a.x << "," << c.a.y;
  }

  struct SegmentCase {
    TLKPointF p, s1, s2;
    float distance;
  };
  // The rows cover a foot inside the segment and the cases where the nearest point is an end.
  // (-3,4) is 5 from (0,0), and (13,-4) is sqrt(9+16) = 5 from (10,0). A zero-length segment
  // measures to its single point. In the last row the foot falls exactly on (-5,5), giving
  // sqrt(50) ≈ 7.0710678.
  const SegmentCase segments[] = {
      {{5, 3}, {0, 0}, {10, 0}, 3},    // above the middle
      {{-3, 4}, {0, 0}, {10, 0}, 5},   // beyond the first end
      {{13, -4}, {0, 0}, {10, 0}, 5},  // beyond the second end
      {{3, 4}, {0, 0}, {0, 0}, 5},     // a point
      {{0, 10}, {-5, 5}, {5, -5}, 7.0710678f},
  };
  for (const auto& c : segments) {
    EXPECT_NEAR(W::computeDistanceFromPointToLineSegment(c.p, c.s1, c.s2), c.distance, 1e-4) << c.p.x;
  }

  // computeLineOverlap(a1, a2, b1, b2) gives the length shared by the two ranges: here [0,10] and
  // [4,20] share 10 - 4 = 6. Ranges that only touch or lie apart share 0.
  EXPECT_FLOAT_EQ(W::computeLineOverlap(0, 10, 4, 20), 6);
  EXPECT_FLOAT_EQ(W::computeLineOverlap(10, 0, 20, 4), 6) << "ends in either order";
  EXPECT_FLOAT_EQ(W::computeLineOverlap(2, 3, 0, 10), 1) << "one inside the other";
  EXPECT_FLOAT_EQ(W::computeLineOverlap(0, 4, 4, 9), 0) << "touching";
  EXPECT_FLOAT_EQ(W::computeLineOverlap(0, 4, 6, 9), 0) << "apart";
}

TEST(OpenCVWrapperGeometryTest, IntersectionOfInfiniteLinesAndParallelOnes) {
  struct Case {
    TLKPointI a1, a2, b1, b2;
    float x, y;
  };
  // The inputs are integer points but the crossing comes back in float. It is the crossing of the
  // infinite lines, so the second row meets at (2,2), outside both segments, where y = x meets y =
  // 4 - x. Parallel lines, lines with proportional directions such as (3,4) and (6,8), and a
  // "line" through one repeated point all yield kParallel.
  const Case cases[] = {
      {{0, 0}, {10, 0}, {3, -5}, {3, 5}, 3, 0},
      {{0, 0}, {2, 2}, {0, 4}, {1, 3}, 2, 2},  // beyond both segments
      {{100, 50}, {400, 52}, {120, 10}, {118, 300}, 119.7232f, 50.1315f},
      {{0, 0}, {10, 0}, {0, 5}, {20, 5}, W::kParallel.x, W::kParallel.y},
      {{0, 0}, {3, 4}, {1, 0}, {7, 8}, W::kParallel.x, W::kParallel.y},
      {{2, 2}, {2, 2}, {0, 0}, {5, 1}, W::kParallel.x, W::kParallel.y},  // not a line
  };
  for (const auto& c : cases) {
    const TLKPointF p = W::computeIntersect(c.a1, c.a2, c.b1, c.b2);
    EXPECT_NEAR(p.x, c.x, 1e-3) << c.a2.x << "," << c.b1.x;
    EXPECT_NEAR(p.y, c.y, 1e-3) << c.a2.x << "," << c.b1.x;
  }
}

TEST(TLKQuadrilateralTest, OnlyConvexQuadrilateralsWithRealCornersCount) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    TLKQuadrilateral quad;
    bool convex;
  };
  // The eight values are four x,y corners in row order. A square listed around its rim therefore
  // counts as a bow tie, while swapping left and right still counts as convex. Corners may lie
  // outside 0..1. Shapes with collapsed or collinear corners are rejected, and so is any NaN or
  // infinite value.
  const Case cases[] = {
      {"default", TLKDefaultQuadrilateral, true},
      {"tilted page", {0.3, 0.1, 0.7, 0.12, 0.1, 0.9, 0.95, 0.85}, true},
      {"mirrored corner order", {0.75, 0.25, 0.25, 0.25, 0.75, 0.75, 0.25, 0.75}, true},
      {"far outside the picture", {-2, -1, 3, -1, -2, 4, 3, 4}, true},
      {"bow tie", {0.25, 0.25, 0.75, 0.25, 0.75, 0.75, 0.25, 0.75}, false},
      {"dart", {0.2, 0.2, 0.8, 0.2, 0.5, 0.4, 0.8, 0.8}, false},
      {"three corners on a line", {0.2, 0.2, 0.5, 0.2, 0.2, 0.8, 0.8, 0.2}, false},
      {"two corners together", {0.2, 0.2, 0.2, 0.2, 0.2, 0.8, 0.8, 0.8}, false},
      {"a single point", {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, false},
      {"not a number", {0.25, 0.25, nan, 0.25, 0.25, 0.75, 0.75, 0.75}, false},
      {"infinite",
       {0.25, 0.25, 0.75, 0.25, 0.25, 0.75, 0.75, std::numeric_limits<double>::infinity()},
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(isConvexQuadrilateral(c.quad), c.convex) << c.name;
}

}  // namespace
}  // namespace tlk::test
