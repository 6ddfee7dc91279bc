/*
 * Plane geometry for the document detector: distances, where two lines meet, the cosine of a
 * corner, the distance to a segment and the overlap of two ranges. Each computes in double and
 * rounds to float, except the cosine, which stays double.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "External/OpenCVWrapper.h"

namespace tlk {

float OpenCVWrapper::computeDistance(TLKPointI a, TLKPointI b) {
  return float(std::hypot(double(a.x) - b.x, double(a.y) - b.y));
}

float OpenCVWrapper::computeDistance(TLKPointF a, TLKPointF b) {
  return float(std::hypot(double(a.x) - b.x, double(a.y) - b.y));
}

TLKPointF OpenCVWrapper::computeIntersect(TLKPointI a1, TLKPointI a2, TLKPointI b1, TLKPointI b2) {
  // Integer products: parallel lines give exactly zero.
  const int64_t dax = int64_t(a1.x) - a2.x, day = int64_t(a1.y) - a2.y;
  const int64_t dbx = int64_t(b1.x) - b2.x, dby = int64_t(b1.y) - b2.y;
  // Cross product of the two direction vectors. It is also zero when either pair of points
  // coincides, so a segment of no length gives kParallel.
  const int64_t d = dax * dby - day * dbx;
  if (d == 0) return kParallel;
  const double ca = double(a1.x) * a2.y - double(a1.y) * a2.x;
  const double cb = double(b1.x) * b2.y - double(b1.y) * b2.x;
  // Example: the line through (0,0) and (10,0) and the line through (5,-5) and (5,5) give d = 100,
  // ca = 0 and cb = 50, so the result is (500/100, 0/100) = (5, 0).
  return {float((ca * dbx - dax * cb) / double(d)), float((ca * dby - day * cb) / double(d))};
}

double OpenCVWrapper::computeAngle(TLKPointF a, TLKPointF b, TLKPointF c) {
  const double abx = double(a.x) - b.x, aby = double(a.y) - b.y;
  const double cbx = double(c.x) - b.x, cby = double(c.y) - b.y;
  // The 1e-10 inside the root keeps a side of no length from dividing by zero, and the result is
  // then 0. Example: a (1,0), b (0,0), c (0,1) gives 0, a right angle.
  return (abx * cbx + aby * cby) / std::sqrt((abx * abx + aby * aby) * (cbx * cbx + cby * cby) + 1e-10);
}

float OpenCVWrapper::computeDistanceFromPointToLineSegment(TLKPointF p, TLKPointF s1, TLKPointF s2) {
  const double dx = double(s2.x) - s1.x, dy = double(s2.y) - s1.y;
  const double lengthSquared = dx * dx + dy * dy;
  double t = 0;
  if (lengthSquared > 0)
    t = std::clamp(((double(p.x) - s1.x) * dx + (double(p.y) - s1.y) * dy) / lengthSquared, 0.0, 1.0);
  return float(std::hypot(double(p.x) - (s1.x + t * dx), double(p.y) - (s1.y + t * dy)));
}

float OpenCVWrapper::computeLineOverlap(float a1, float a2, float b1, float b2) {
  // Example: 2..8 and 5..12 give min(8,12) − max(2,5) = 3. Ranges that lie apart give a negative
  // value, which becomes 0.
  const float overlap =
      std::min(std::max(a1, a2), std::max(b1, b2)) - std::max(std::min(a1, a2), std::min(b1, b2));
  return std::max(overlap, 0.0f);
}

}  // namespace tlk
