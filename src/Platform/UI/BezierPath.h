#pragma once

#include <vector>

#include "Platform/UI/Geometry.h"

namespace tlk::ui {

enum class LineCap { Butt, Round, Square };
enum class LineJoin { Miter, Round, Bevel };

// A 2-D path with the stroke settings it is drawn with.
class BezierPath {
 public:
  struct Element {
    enum class Kind { MoveTo, LineTo, QuadCurveTo, CurveTo, Close };
    Kind kind;
    Point points[3];  // end point first, then the control points
  };

  // A subpath reduced to straight segments.
  struct Polyline {
    std::vector<Point> points;
    bool closed = false;
  };

  static BezierPath rect(const Rect& r);
  static BezierPath oval(const Rect& r);

  void moveTo(Point p);
  void lineTo(Point p);
  void quadCurveTo(Point end, Point control);
  void curveTo(Point end, Point control1, Point control2);
  void closePath();
  void appendRect(const Rect& r);
  void appendOval(const Rect& r);
  void append(const BezierPath& other);

  double lineWidth() const { return lineWidth_; }
  void setLineWidth(double w) { lineWidth_ = w; }
  LineCap lineCap() const { return lineCap_; }
  void setLineCap(LineCap c) { lineCap_ = c; }
  LineJoin lineJoin() const { return lineJoin_; }
  void setLineJoin(LineJoin j) { lineJoin_ = j; }
  double miterLimit() const { return miterLimit_; }
  void setMiterLimit(double m) { miterLimit_ = m; }
  const std::vector<double>& dashPattern() const { return dash_; }
  double dashPhase() const { return dashPhase_; }
  void setLineDash(std::vector<double> pattern, double phase) {
    dash_ = std::move(pattern);
    dashPhase_ = phase;
  }

  const std::vector<Element>& elements() const { return elements_; }
  bool isEmpty() const { return elements_.empty(); }
  // Box of all points, control points included; null for an empty path.
  Rect bounds() const;

  // Curves replaced by segments no farther than `tolerance` from them.
  std::vector<Polyline> flatten(double tolerance) const;
  // The area this path's stroke covers (width, caps, joins, miter limit; not the dash), as a path to
  // fill with the non-zero rule or to stroke itself. Its own stroke settings are the defaults.
  BezierPath strokedOutline() const;

 private:
  Point current() const;

  std::vector<Element> elements_;
  Point subpathStart_;
  double lineWidth_ = 1;
  LineCap lineCap_ = LineCap::Butt;
  LineJoin lineJoin_ = LineJoin::Miter;
  double miterLimit_ = 10;
  std::vector<double> dash_;
  double dashPhase_ = 0;
};

}  // namespace tlk::ui
