#pragma once

#include <string>

namespace tlk::ui {

struct Point {
  double x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
  Point operator+(Point o) const { return {x + o.x, y + o.y}; }
  Point operator-(Point o) const { return {x - o.x, y - o.y}; }
  Point operator*(double s) const { return {x * s, y * s}; }
};

struct Size {
  double width = 0, height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// A rectangle with a non-negative size once standardised. The null rectangle (no area, no position)
// is what unions start from: it is the identity of `unionWith`.
struct Rect {
  Point origin;
  Size size;

  static Rect null();
  static Rect make(double x, double y, double w, double h) { return {{x, y}, {w, h}}; }
  // The rectangle spanned by two corners.
  static Rect spanning(Point a, Point b);

  double x() const { return origin.x; }
  double y() const { return origin.y; }
  double width() const { return size.width; }
  double height() const { return size.height; }
  double minX() const;
  double minY() const;
  double maxX() const;
  double maxY() const;
  Point center() const { return {minX() + (maxX() - minX()) / 2, minY() + (maxY() - minY()) / 2}; }

  bool isNull() const;
  bool isEmpty() const;  // null, or zero width or height
  Rect standardized() const;
  Rect unionWith(const Rect& o) const;
  Rect intersection(const Rect& o) const;  // null when they do not meet
  bool intersects(const Rect& o) const { return !intersection(o).isNull(); }
  bool contains(Point p) const;
  Rect offsetBy(double dx, double dy) const { return {{origin.x + dx, origin.y + dy}, size}; }
  Rect insetBy(double dx, double dy) const;
  Rect scaled(double s) const { return {{origin.x * s, origin.y * s}, {size.width * s, size.height * s}}; }

  friend bool operator==(const Rect&, const Rect&) = default;
  std::string description() const;
};

// x' = a·x + c·y + tx, y' = b·x + d·y + ty.
struct AffineTransform {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

  static AffineTransform identity() { return {}; }
  static AffineTransform rotation(double radians);
  static AffineTransform translation(double x, double y) { return {1, 0, 0, 1, x, y}; }
  static AffineTransform scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }

  bool isIdentity() const { return *this == AffineTransform{}; }
  Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
  // Bounding box of the transformed rectangle.
  Rect apply(const Rect& r) const;
  // This transform followed by `then`.
  AffineTransform concat(const AffineTransform& then) const;

  friend bool operator==(const AffineTransform&, const AffineTransform&) = default;
};

// `content` scaled to fit `into` with its aspect ratio kept and centred: a relatively wider content
// fills the width, a relatively taller one the height. Null for an empty content.
Rect aspectFitRect(Size content, const Rect& into);

}  // namespace tlk::ui
