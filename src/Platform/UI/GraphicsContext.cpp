/*
 * Draws paths, images and text on a Cairo surface, turning path elements and stroke settings into
 * Cairo calls. The constructor scales user space by the pixel scale. saveGState and restoreGState
 * pair Cairo's save stack with a parallel stack for the interpolation filter, which drawImage sets
 * on each image pattern. Transform calls drop non-finite or singular input, and each draw call
 * wraps its settings in a save/restore so they do not carry over to later drawing. The clear blend
 * mode lives in the Cairo operator, and setColor reads it back.
 */
#include "Platform/UI/GraphicsContext.h"

#include <cairo.h>

#include <cmath>
#include <vector>

#include "Platform/UI/TextLayout.h"

namespace tlk::ui {

namespace {

// Butt falls through to the default after the switch.
cairo_line_cap_t cairoCap(LineCap c) {
  switch (c) {
    case LineCap::Round:
      return CAIRO_LINE_CAP_ROUND;
    case LineCap::Square:
      return CAIRO_LINE_CAP_SQUARE;
    case LineCap::Butt:
      break;
  }
  return CAIRO_LINE_CAP_BUTT;
}

cairo_line_join_t cairoJoin(LineJoin j) {
  switch (j) {
    case LineJoin::Round:
      return CAIRO_LINE_JOIN_ROUND;
    case LineJoin::Bevel:
      return CAIRO_LINE_JOIN_BEVEL;
    case LineJoin::Miter:
      break;
  }
  return CAIRO_LINE_JOIN_MITER;
}

bool finite(Point p) {
  return std::isfinite(p.x) && std::isfinite(p.y);
}

// Clearing is done as "destination out" with an opaque source: it removes exactly what the shape
// covers (Cairo's own clear operator does not do that on this version's image back end).
constexpr cairo_operator_t kClearOperator = CAIRO_OPERATOR_DEST_OUT;

void setColor(cairo_t* cr, Color c) {
  // With the clear operator the colour is forced to opaque black, so the amount removed does not
  // depend on the caller's alpha.
  if (cairo_get_operator(cr) == kClearOperator) c = Color::black();
  cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
}

}  // namespace

GraphicsContext::GraphicsContext(cairo_surface_t* surface, double scale)
    : cr_(cairo_create(surface)), interpolation_(CAIRO_FILTER_GOOD) {
  // For example, scale 2 makes a one-point line two pixels wide.
  cairo_scale(cr_, scale, scale);
}

GraphicsContext::~GraphicsContext() {
  cairo_destroy(cr_);
}

void GraphicsContext::saveGState() {
  cairo_save(cr_);
  savedInterpolation_.push_back(interpolation_);
}

void GraphicsContext::restoreGState() {
  if (savedInterpolation_.empty()) return;  // unbalanced restore: nothing to go back to
  cairo_restore(cr_);
  // The filter goes back together with the Cairo state it was saved with.
  interpolation_ = savedInterpolation_.back();
  savedInterpolation_.pop_back();
}

void GraphicsContext::setBlendMode(BlendMode mode) {
  cairo_set_operator(cr_, mode == BlendMode::Clear ? kClearOperator : CAIRO_OPERATOR_OVER);
}

void GraphicsContext::setInterpolationQuality(InterpolationQuality quality) {
  // The stored int is a cairo_filter_t and is cast back in drawImage; Default maps to the good
  // filter.
  interpolation_ = quality == InterpolationQuality::Low ? CAIRO_FILTER_FAST : CAIRO_FILTER_GOOD;
}

void GraphicsContext::translateBy(double dx, double dy) {
  if (std::isfinite(dx) && std::isfinite(dy)) cairo_translate(cr_, dx, dy);
}

void GraphicsContext::scaleBy(double sx, double sy) {
  // A zero factor would make the matrix singular, so it is ignored like non-finite input.
  if (std::isfinite(sx) && std::isfinite(sy) && sx != 0 && sy != 0) cairo_scale(cr_, sx, sy);
}

void GraphicsContext::concatCTM(const AffineTransform& t) {
  const cairo_matrix_t m{t.a, t.b, t.c, t.d, t.tx, t.ty};
  // A singular or non-finite matrix would put the context in an error state for good.
  const double det = t.a * t.d - t.b * t.c;
  // Example: a = 2, d = 0, b = c = 0 gives det 0 and the call is ignored.
  if (!std::isfinite(det) || det == 0 || !std::isfinite(t.tx) || !std::isfinite(t.ty)) return;
  cairo_transform(cr_, &m);
}

void GraphicsContext::clipToRect(const Rect& r) {
  if (r.isNull()) return;
  // Using min/max makes the clip cover the same area for a negative-size rectangle.
  cairo_rectangle(cr_, r.minX(), r.minY(), r.maxX() - r.minX(), r.maxY() - r.minY());
  cairo_clip(cr_);
}

void GraphicsContext::setPath(const BezierPath& path) {
  cairo_new_path(cr_);
  Point last;
  bool drop = false;  // a subpath with a non-finite point is left out whole
  for (const auto& e : path.elements()) {
    using Kind = BezierPath::Element::Kind;
    const int n = e.kind == Kind::CurveTo ? 3 : e.kind == Kind::QuadCurveTo ? 2 : 1;
    bool ok = true;
    for (int i = 0; i < n; ++i) ok = ok && finite(e.points[i]);
    // drop is reset at each MoveTo, so a bad point drops the rest of its subpath up to the next
    // move. For example, in M(0,0) L(inf,0) L(5,5) M(1,1), the L(5,5) is skipped and drawing
    // resumes at (1,1).
    if (e.kind == Kind::MoveTo) drop = !ok;
    if (drop || !ok) {
      drop = true;
      continue;
    }
    switch (e.kind) {
      case Kind::MoveTo:
        cairo_move_to(cr_, e.points[0].x, e.points[0].y);
        break;
      case Kind::LineTo:
        cairo_line_to(cr_, e.points[0].x, e.points[0].y);
        break;
      case Kind::QuadCurveTo: {
        // The quadratic as the cubic with the same curve.
        const Point c = e.points[1], p = e.points[0];
        // Each cubic handle sits 2/3 of the way from an end point toward the quadratic control.
        // For example, start (0,0), control (3,3) and end (6,0) give handles (2,2) and (4,2).
        const Point c1 = last + (c - last) * (2.0 / 3), c2 = p + (c - p) * (2.0 / 3);
        cairo_curve_to(cr_, c1.x, c1.y, c2.x, c2.y, p.x, p.y);
        break;
      }
      case Kind::CurveTo:
        cairo_curve_to(cr_, e.points[1].x, e.points[1].y, e.points[2].x, e.points[2].y, e.points[0].x,
                       e.points[0].y);
        break;
      case Kind::Close:
        cairo_close_path(cr_);
        break;
    }
    // For a Close this is the subpath start, which is where Cairo's current point goes after
    // close_path.
    last = e.points[0];
  }
}

void GraphicsContext::strokePath(const BezierPath& path, Color color) {
  // Rejects zero, negative, NaN and infinite widths.
  if (!(path.lineWidth() > 0) || !std::isfinite(path.lineWidth())) return;
  cairo_save(cr_);
  setPath(path);
  setColor(cr_, color);
  cairo_set_line_width(cr_, path.lineWidth());
  cairo_set_line_cap(cr_, cairoCap(path.lineCap()));
  cairo_set_line_join(cr_, cairoJoin(path.lineJoin()));
  cairo_set_miter_limit(cr_, path.miterLimit());
  const auto& dash = path.dashPattern();
  // The dash is used only if it is non-empty with every entry finite and non-negative; otherwise
  // the stroke is solid.
  bool dashOk = !dash.empty();
  for (double d : dash) dashOk = dashOk && d >= 0 && std::isfinite(d);
  if (dashOk) cairo_set_dash(cr_, dash.data(), static_cast<int>(dash.size()), path.dashPhase());
  cairo_stroke(cr_);
  cairo_restore(cr_);
}

void GraphicsContext::fillPath(const BezierPath& path, Color color) {
  cairo_save(cr_);
  setPath(path);
  setColor(cr_, color);
  cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
  cairo_fill(cr_);
  cairo_restore(cr_);
}

void GraphicsContext::fillRect(const Rect& r, Color color) {
  fillPath(BezierPath::rect(r), color);
}

void GraphicsContext::drawImage(const Image& image, const Rect& r) {
  // Empty, null or infinite destinations draw nothing.
  if (r.isEmpty() || !std::isfinite(r.width()) || !std::isfinite(r.height())) return;
  cairo_save(cr_);
  cairo_translate(cr_, r.minX(), r.minY());
  // Maps the image's pixel grid onto r; for example, a 100×50 image into a 200×50 rect scales by 2
  // and 1.
  cairo_scale(cr_, (r.maxX() - r.minX()) / image.pixelWidth(), (r.maxY() - r.minY()) / image.pixelHeight());
  cairo_set_source_surface(cr_, image.surface(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr_), static_cast<cairo_filter_t>(interpolation_));
  // PAD repeats the edge pixels, so filtering at the border does not blend in transparency.
  cairo_pattern_set_extend(cairo_get_source(cr_), CAIRO_EXTEND_PAD);
  cairo_rectangle(cr_, 0, 0, image.pixelWidth(), image.pixelHeight());
  cairo_fill(cr_);
  cairo_restore(cr_);
}

void GraphicsContext::drawText(std::string_view utf8, const TextStyle& style, const Rect& r) {
  if (r.isNull()) return;
  // Lines wrap at the rect's width; if no layout is made, nothing is drawn.
  auto layout = TextLayout::make(utf8, style, r.width());
  if (!layout) return;
  cairo_save(cr_);
  cairo_rectangle(cr_, r.minX(), r.minY(), r.maxX() - r.minX(), r.maxY() - r.minY());
  cairo_clip(cr_);
  layout->draw(cr_, {r.minX(), r.minY()});
  cairo_restore(cr_);
}

}  // namespace tlk::ui
