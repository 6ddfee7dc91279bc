/*
 * Implements rectangle arithmetic, affine transforms and aspect-fit placement. A rectangle may
 * hold a negative size: the min/max accessors read it by its corners and standardized() flips it
 * positive. The null rectangle has an infinite origin, so unions can start from it and
 * intersections can report no overlap with it.
 */
#include "Platform/UI/Geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Runtime/Format.h"

namespace tlk::ui {

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
}

Rect Rect::null() {
  // isNull tests only the origin, so the size here does not matter.
  return {{kInf, kInf}, {0, 0}};
}

Rect Rect::spanning(Point a, Point b) {
  return {{std::min(a.x, b.x), std::min(a.y, b.y)}, {std::fabs(a.x - b.x), std::fabs(a.y - b.y)}};
}

double Rect::minX() const {
  // Example: origin x 10 with width −4 gives minX 6 and maxX 10.
  return std::min(origin.x, origin.x + size.width);
}
double Rect::minY() const {
  return std::min(origin.y, origin.y + size.height);
}
double Rect::maxX() const {
  return std::max(origin.x, origin.x + size.width);
}
double Rect::maxY() const {
  return std::max(origin.y, origin.y + size.height);
}

bool Rect::isNull() const {
  return std::isinf(origin.x) || std::isinf(origin.y);
}

bool Rect::isEmpty() const {
  return isNull() || size.width == 0 || size.height == 0;
}

Rect Rect::standardized() const {
  if (isNull()) return *this;
  return {{minX(), minY()}, {std::fabs(size.width), std::fabs(size.height)}};
}

Rect Rect::unionWith(const Rect& o) const {
  // A union with null returns the other rectangle, standardised.
  if (isNull()) return o.standardized();
  if (o.isNull()) return standardized();
  const double x0 = std::min(minX(), o.minX()), y0 = std::min(minY(), o.minY());
  const double x1 = std::max(maxX(), o.maxX()), y1 = std::max(maxY(), o.maxY());
  return {{x0, y0}, {x1 - x0, y1 - y0}};
}

Rect Rect::intersection(const Rect& o) const {
  if (isNull() || o.isNull()) return null();
  const double x0 = std::max(minX(), o.minX()), y0 = std::max(minY(), o.minY());
  const double x1 = std::min(maxX(), o.maxX()), y1 = std::min(maxY(), o.maxY());
  // Rectangles that only touch give a zero-size, non-null result; for example, x ranges 0..5 and
  // 5..9 meet at x 5 with width 0.
  if (x1 < x0 || y1 < y0) return null();
  return {{x0, y0}, {x1 - x0, y1 - y0}};
}

bool Rect::contains(Point p) const {
  // The range is half-open: a point on the max edge is outside.
  return !isNull() && p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
}

Rect Rect::insetBy(double dx, double dy) const {
  if (isNull()) return *this;
  Rect r = standardized();
  r.origin.x += dx;
  r.origin.y += dy;
  r.size.width -= 2 * dx;
  r.size.height -= 2 * dy;
  // An inset that overshoots gives null; for example, width 10 inset by 6 leaves −2.
  return r.size.width < 0 || r.size.height < 0 ? null() : r;
}

std::string Rect::description() const {
  return format("{{%g, %g}, {%g, %g}}", origin.x, origin.y, size.width, size.height);
}

AffineTransform AffineTransform::rotation(double radians) {
  const double c = std::cos(radians), s = std::sin(radians);
  return {c, s, -s, c, 0, 0};
}

Rect AffineTransform::apply(const Rect& r) const {
  if (r.isNull()) return r;
  // All four corners are mapped because a rotation or shear can move any of them to an extreme.
  const Point corners[] = {apply(Point{r.minX(), r.minY()}), apply(Point{r.maxX(), r.minY()}),
                           apply(Point{r.minX(), r.maxY()}), apply(Point{r.maxX(), r.maxY()})};
  double x0 = corners[0].x, x1 = x0, y0 = corners[0].y, y1 = y0;
  for (const Point& p : corners) {
    x0 = std::min(x0, p.x);
    x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y);
    y1 = std::max(y1, p.y);
  }
  return {{x0, y0}, {x1 - x0, y1 - y0}};
}

AffineTransform AffineTransform::concat(const AffineTransform& t) const {
  // The product applies this transform first: translation(1,0).concat(scale(2,2)) has tx 2.
  return {a * t.a + b * t.c, a * t.b + b * t.d,          c * t.a + d * t.c,
          c * t.b + d * t.d, tx * t.a + ty * t.c + t.tx, tx * t.b + ty * t.d + t.ty};
}

Rect aspectFitRect(Size content, const Rect& into) {
  // Written as !(x > 0) so that NaN sizes are rejected as well.
  if (!(content.width > 0) || !(content.height > 0)) return Rect::null();
  // Example: content 200×100 into a 100×100 square gives s 0.5 and a 100×50 rect placed 25 down.
  const double s = std::min(into.width() / content.width, into.height() / content.height);
  const double w = content.width * s, h = content.height * s;
  return Rect::make(into.x() + (into.width() - w) / 2, into.y() + (into.height() - h) / 2, w, h);
}

}  // namespace tlk::ui
