// Stroke-to-path: the outline of a stroked path built by offsetting its flattened subpaths by half the
// line width on both sides, with the path's joins and caps. Cairo strokes but cannot return this.
#include <cmath>
#include <numbers>

#include "Platform/UI/BezierPath.h"

namespace tlk::ui {

namespace {

constexpr double kTolerance = 0.05;
constexpr double kPi = std::numbers::pi;

double length(Point p) {
  return std::hypot(p.x, p.y);
}
double dot(Point a, Point b) {
  return a.x * b.x + a.y * b.y;
}
double cross(Point a, Point b) {
  return a.x * b.y - a.y * b.x;
}
Point normalized(Point p) {
  return p * (1 / length(p));
}
Point leftNormal(Point dir) {
  return {-dir.y, dir.x};
}

class OutlineBuilder {
 public:
  OutlineBuilder(const BezierPath& source, BezierPath& out)
      : half_(source.lineWidth() / 2),
        cap_(source.lineCap()),
        join_(source.lineJoin()),
        miterLimit_(source.miterLimit()),
        out_(out) {}

  void addSubpath(const BezierPath::Polyline& line) {
    std::vector<Point> pts;
    for (const Point& p : line.points) {
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
      if (pts.empty() || length(p - pts.back()) > 1e-9) pts.push_back(p);
    }
    if (line.closed && pts.size() > 2 && length(pts.front() - pts.back()) <= 1e-9) pts.pop_back();
    if (!(half_ > 0) || pts.empty()) return;
    if (pts.size() == 1) {
      // A zero-length subpath shows only through its caps.
      if (line.points.size() > 1) addDot(pts[0]);
      return;
    }
    if (line.closed && pts.size() > 2) {
      addClosedSide(pts);
      std::vector<Point> reversed(pts.rbegin(), pts.rend());
      addClosedSide(reversed);
      return;
    }
    std::vector<Point> reversed(pts.rbegin(), pts.rend());
    started_ = false;
    addOpenSide(pts);
    addCap(pts.back(), normalized(pts.back() - pts[pts.size() - 2]));
    addOpenSide(reversed);
    addCap(pts.front(), normalized(pts.front() - pts[1]));
    out_.closePath();
  }

 private:
  void emit(Point p) {
    if (!started_) {
      out_.moveTo(p);
      started_ = true;
    } else {
      out_.lineTo(p);
    }
  }

  // Arc around `c` from the direction `from` to `to` (unit vectors), passing through `via`.
  void arc(Point c, Point from, Point to, Point via) {
    const double a0 = std::atan2(from.y, from.x);
    double sweep = std::atan2(to.y, to.x) - a0;
    const double viaAngle = std::atan2(via.y, via.x) - a0;
    auto wrap = [](double a) {
      while (a < 0) a += 2 * kPi;
      while (a >= 2 * kPi) a -= 2 * kPi;
      return a;
    };
    sweep = wrap(sweep);
    if (wrap(viaAngle) > sweep) sweep -= 2 * kPi;  // go the other way round
    const double step = 2 * std::acos(std::max(-1.0, 1 - kTolerance / half_));
    const int n = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / std::max(step, 0.01))));
    for (int i = 0; i <= n; ++i) {
      const double a = a0 + sweep * i / n;
      emit(c + Point{std::cos(a), std::sin(a)} * half_);
    }
  }

  void addDot(Point p) {
    started_ = false;
    if (cap_ == LineCap::Round) {
      arc(p, {1, 0}, {1, 0}, {-1, 0});
    } else if (cap_ == LineCap::Square) {
      emit(p + Point{-half_, -half_});
      emit(p + Point{half_, -half_});
      emit(p + Point{half_, half_});
      emit(p + Point{-half_, half_});
    } else {
      return;
    }
    out_.closePath();
  }

  // The cap at the end point `p` of a segment running in direction `dir`, from its left side to its
  // right side.
  void addCap(Point p, Point dir) {
    const Point n = leftNormal(dir);
    switch (cap_) {
      case LineCap::Round:
        arc(p, n, n * -1, dir);
        break;
      case LineCap::Square:
        emit(p + n * half_ + dir * half_);
        emit(p - n * half_ + dir * half_);
        break;
      case LineCap::Butt:
        break;
    }
  }

  // The join at vertex `v` between a segment arriving in direction `in` and one leaving in `out`,
  // on the left side of both.
  void addJoin(Point v, Point in, Point out, double lenIn, double lenOut) {
    const Point a = leftNormal(in), b = leftNormal(out);
    const double turn = cross(in, out), cosTurn = dot(in, out);
    if (std::fabs(turn) < 1e-12 && cosTurn > 0) {
      emit(v + b * half_);
      return;
    }
    if (turn > 0) {
      // The left side is the inner side: meet where the two offset lines cross when that point lies
      // on both segments, else pass by the vertex.
      const double reach = half_ * std::sqrt((1 - cosTurn) / (1 + cosTurn));  // half_ · tan(θ/2)
      if (reach <= lenIn && reach <= lenOut) {
        emit(v + (a + b) * (half_ / (1 + cosTurn)));
      } else {
        emit(v + a * half_);
        emit(v);
        emit(v + b * half_);
      }
      return;
    }
    switch (join_) {
      case LineJoin::Round:
        arc(v, a, b, cosTurn < -1 + 1e-12 ? in : normalized(a + b));
        return;
      case LineJoin::Miter: {
        const double miter = 1 / std::sqrt(std::max(1e-24, (1 + cosTurn) / 2));  // 1 / cos(θ/2)
        if (miter <= miterLimit_) {
          emit(v + a * half_);
          emit(v + (a + b) * (half_ / (1 + cosTurn)));
          emit(v + b * half_);
          return;
        }
        [[fallthrough]];
      }
      case LineJoin::Bevel:
        emit(v + a * half_);
        emit(v + b * half_);
        return;
    }
  }

  void addOpenSide(const std::vector<Point>& pts) {
    Point dir = normalized(pts[1] - pts[0]);
    emit(pts[0] + leftNormal(dir) * half_);
    for (size_t j = 1; j + 1 < pts.size(); ++j) {
      const Point next = normalized(pts[j + 1] - pts[j]);
      addJoin(pts[j], dir, next, length(pts[j] - pts[j - 1]), length(pts[j + 1] - pts[j]));
      dir = next;
    }
    emit(pts.back() + leftNormal(dir) * half_);
  }

  void addClosedSide(const std::vector<Point>& pts) {
    started_ = false;
    const size_t n = pts.size();
    for (size_t j = 0; j < n; ++j) {
      const Point prev = pts[(j + n - 1) % n], v = pts[j], next = pts[(j + 1) % n];
      addJoin(v, normalized(v - prev), normalized(next - v), length(v - prev), length(next - v));
    }
    out_.closePath();
  }

  double half_;
  LineCap cap_;
  LineJoin join_;
  double miterLimit_;
  BezierPath& out_;
  bool started_ = false;
};

}  // namespace

BezierPath BezierPath::strokedOutline() const {
  BezierPath out;
  OutlineBuilder builder(*this, out);
  for (const Polyline& line : flatten(kTolerance)) builder.addSubpath(line);
  return out;
}

}  // namespace tlk::ui
