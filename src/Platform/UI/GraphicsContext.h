#pragma once

#include <string_view>
#include <vector>

#include "Platform/UI/BezierPath.h"
#include "Platform/UI/Color.h"
#include "Platform/UI/Geometry.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/TextStyle.h"

typedef struct _cairo cairo_t;

namespace tlk::ui {

enum class BlendMode { Normal, Clear };
enum class InterpolationQuality { Default, Low };

// A drawing target in points (user space), over Cairo. Drawing state (transform, blend mode, clip,
// interpolation) is saved and restored as a stack.
class GraphicsContext {
 public:
  // Draws on `surface`, `scale` pixels per point.
  GraphicsContext(cairo_surface_t* surface, double scale);
  ~GraphicsContext();
  GraphicsContext(const GraphicsContext&) = delete;
  GraphicsContext& operator=(const GraphicsContext&) = delete;

  void saveGState();
  void restoreGState();

  void setBlendMode(BlendMode mode);
  void setInterpolationQuality(InterpolationQuality quality);
  void translateBy(double dx, double dy);
  void scaleBy(double sx, double sy);
  void concatCTM(const AffineTransform& t);
  void clipToRect(const Rect& r);

  // Strokes with the path's own width, caps, joins, miter limit and dash.
  void strokePath(const BezierPath& path, Color color);
  // Fills with the non-zero winding rule.
  void fillPath(const BezierPath& path, Color color);
  void fillRect(const Rect& r, Color color);
  void drawImage(const Image& image, const Rect& r);
  // Text laid out in `r` (wrapped to its width as the style says) and clipped to it.
  void drawText(std::string_view utf8, const TextStyle& style, const Rect& r);

  cairo_t* native() const { return cr_; }

 private:
  void setPath(const BezierPath& path);

  cairo_t* cr_;
  int interpolation_;
  std::vector<int> savedInterpolation_;
};

}  // namespace tlk::ui
