/*
 * Builds paths as a flat list of elements and reduces them to polylines. Each element stores its
 * end point first, so points[0] is always the pen position after it; a Close stores the start of
 * its subpath, which moveTo and append keep in subpathStart_. The rect and oval helpers add closed
 * subpaths, bounds folds every stored point into a rectangle that starts from the null one, and
 * flatten samples each curve at evenly spaced parameters, with a segment count taken from the
 * curve's second differences.
 */
#include "Platform/UI/BezierPath.h"

#include <algorithm>
#include <cmath>

namespace tlk::ui {

namespace {

using Kind = BezierPath::Element::Kind;

// Distance of a cubic Bezier's control polygon from its chord bounds the flattening error; the
// segment count grows with the square root of it.
int segmentsFor(double deviation, double tolerance) {
  // A zero or negative tolerance makes this infinite or NaN: NaN falls to one segment below and
  // infinity to the cap of 256. For example, a deviation of 8 at tolerance 0.25 gives
  // ceil(sqrt(4)) = 2 segments.
  const double n = std::ceil(std::sqrt(deviation / (8 * tolerance)));
  if (!(n >= 1)) return 1;
  return static_cast<int>(std::min(n, 256.0));
}

double length(Point p) {
  return std::hypot(p.x, p.y);
}

// Control-point distance of the oval's quarter arcs (4/3·(√2 − 1)).
constexpr double kKappa = 0.5522847498307936;

}  // namespace

BezierPath BezierPath::rect(const Rect& r) {
  BezierPath p;
  p.appendRect(r);
  return p;
}

BezierPath BezierPath::oval(const Rect& r) {
  BezierPath p;
  p.appendOval(r);
  return p;
}

// End point of the last element, which for a Close is its subpath start; the origin on an empty
// path.
Point BezierPath::current() const {
  return elements_.empty() ? Point{} : elements_.back().points[0];
}

void BezierPath::moveTo(Point p) {
  elements_.push_back({Kind::MoveTo, {p}});
  subpathStart_ = p;
}

void BezierPath::lineTo(Point p) {
  if (elements_.empty()) moveTo(p);
  elements_.push_back({Kind::LineTo, {p}});
}

void BezierPath::quadCurveTo(Point end, Point control) {
  if (elements_.empty()) moveTo(control);
  elements_.push_back({Kind::QuadCurveTo, {end, control}});
}

void BezierPath::curveTo(Point end, Point control1, Point control2) {
  if (elements_.empty()) moveTo(control1);
  elements_.push_back({Kind::CurveTo, {end, control1, control2}});
}

void BezierPath::closePath() {
  // There is nothing to close on an empty path, and a second Close in a row is not added.
  if (elements_.empty() || elements_.back().kind == Kind::Close) return;
  elements_.push_back({Kind::Close, {subpathStart_}});
}

void BezierPath::appendRect(const Rect& r) {
  if (r.isNull()) return;
  // The corners come from min/max, so a rectangle with a negative size gives the same four corners
  // as its standardised form.
  moveTo({r.minX(), r.minY()});
  lineTo({r.maxX(), r.minY()});
  lineTo({r.maxX(), r.maxY()});
  lineTo({r.minX(), r.maxY()});
  closePath();
}

void BezierPath::appendOval(const Rect& r) {
  if (r.isNull()) return;
  const double cx = (r.minX() + r.maxX()) / 2, cy = (r.minY() + r.maxY()) / 2;
  const double rx = (r.maxX() - r.minX()) / 2, ry = (r.maxY() - r.minY()) / 2;
  const double kx = rx * kKappa, ky = ry * kKappa;
  // Starts at the rightmost point and draws quarter arcs through (cx, cy+ry), (cx−rx, cy) and (cx,
  // cy−ry), then back. For Rect 0,0,20,10 the centre is (10,5), the radii are 10 and 5, and the
  // handles are about 5.52 and 2.76 long.
  moveTo({cx + rx, cy});
  curveTo({cx, cy + ry}, {cx + rx, cy + ky}, {cx + kx, cy + ry});
  curveTo({cx - rx, cy}, {cx - kx, cy + ry}, {cx - rx, cy + ky});
  curveTo({cx, cy - ry}, {cx - rx, cy - ky}, {cx - kx, cy - ry});
  curveTo({cx + rx, cy}, {cx + kx, cy - ry}, {cx + rx, cy - ky});
  closePath();
}

void BezierPath::append(const BezierPath& other) {
  for (const Element& e : other.elements_) {
    elements_.push_back(e);
    // Only elements are copied, not stroke settings. A later closePath closes to the last move
    // point taken from `other`.
    if (e.kind == Kind::MoveTo) subpathStart_ = e.points[0];
  }
}

Rect BezierPath::bounds() const {
  Rect r = Rect::null();
  for (const Element& e : elements_) {
    // The kind decides how many of the three slots hold real points: curves add their control
    // points, and the other kinds add only their end point.
    const int n = e.kind == Kind::CurveTo ? 3 : e.kind == Kind::QuadCurveTo ? 2 : 1;
    for (int i = 0; i < n; ++i) r = r.unionWith(Rect{e.points[i], {0, 0}});
  }
  return r;
}

std::vector<BezierPath::Polyline> BezierPath::flatten(double tolerance) const {
  std::vector<Polyline> out;
  Point last;
  for (const Element& e : elements_) {
    // A polyline starts at each MoveTo, at the first element, and after a closed one. When a
    // non-move element starts it, the pen position `last` is its first point, which is the origin
    // if nothing came before.
    if (e.kind == Kind::MoveTo || out.empty() || out.back().closed) {
      out.push_back({});
      if (e.kind != Kind::MoveTo) out.back().points.push_back(last);
    }
    Polyline& line = out.back();
    switch (e.kind) {
      case Kind::MoveTo:
      case Kind::LineTo:
        line.points.push_back(e.points[0]);
        break;
      case Kind::QuadCurveTo: {
        const Point p0 = last, c = e.points[1], p1 = e.points[0];
        // Example: p0 (0,0), c (5,10) and p1 (10,0) give p0 − 2c + p1 = (0,−20), a deviation of
        // 40; at tolerance 0.5 that is ceil(sqrt(10)) = 4 segments.
        const int n = segmentsFor(2 * length(p0 - c * 2 + p1), tolerance);
        // t starts at 1/n because the curve's start is already the polyline's last point.
        for (int i = 1; i <= n; ++i) {
          const double t = double(i) / n, u = 1 - t;
          line.points.push_back(p0 * (u * u) + c * (2 * u * t) + p1 * (t * t));
        }
        break;
      }
      case Kind::CurveTo: {
        const Point p0 = last, c1 = e.points[1], c2 = e.points[2], p1 = e.points[0];
        const double dev = 6 * std::max(length(p0 - c1 * 2 + c2), length(c1 - c2 * 2 + p1));
        const int n = segmentsFor(dev, tolerance);
        for (int i = 1; i <= n; ++i) {
          const double t = double(i) / n, u = 1 - t;
          line.points.push_back(p0 * (u * u * u) + c1 * (3 * u * u * t) + c2 * (3 * u * t * t) +
                                p1 * (t * t * t));
        }
        break;
      }
      case Kind::Close:
        line.closed = true;
        break;
    }
    // After a Close this is the subpath start, so the next element continues from there.
    last = e.points[0];
  }
  return out;
}

}  // namespace tlk::ui
