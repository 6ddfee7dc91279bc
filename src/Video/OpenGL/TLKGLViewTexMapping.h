#pragma once

#include <array>

#include "External/TLKQuadrilateral.h"
#include "Video/OpenGL/TLKGLTexCoords.h"

namespace tlk {

// Corner of the picture a texture coordinate lies in: 0 top-left, 1 top-right, 2 bottom-left,
// 3 bottom-right (the last also takes the coordinates on the middle lines).
int textureQuadrant(double s, double t);

// Converts quadrilaterals between a view's coordinates (0..1 from the top-left of what is shown)
// and the picture's texture coordinates, for the texture coordinates the view draws with. The view
// shows the picture upright or turned by a quarter, possibly mirrored, cropped or with bars: each
// view axis then follows one texture axis linearly, so the two conversions are exact inverses.
class TLKGLViewTexMapping {
 public:
  explicit TLKGLViewTexMapping(const TLKGLQuad& texCoords);

  // Picture corners at the view's top-left and top-right (for the "error ti0:%d ti1:%d" log).
  int quadrantTopLeft() const { return quadrants_[kTL]; }
  int quadrantTopRight() const { return quadrants_[kTR]; }
  // False when the texture coordinates show the picture neither upright nor turned by a quarter
  // (as before anything was drawn); neither conversion may be used then.
  bool isUsable() const { return usable_; }

  // View corners (top-left, top-right, bottom-left, bottom-right) to texture coordinates, each
  // stored in the slot of the picture corner that the view shows at that corner.
  TLKQuadrilateral toTexture(const TLKQuadrilateral& view) const;
  // Picture corners in texture coordinates (in picture-corner order) to view corners.
  TLKQuadrilateral toView(const TLKQuadrilateral& texture) const;

 private:
  enum Corner { kTL, kTR, kBL, kBR };
  struct Point {
    double s, t;
  };
  // Texture coordinates at the ends of the view's row and column through a corner.
  struct Edges {
    Point rowStart, rowEnd, columnStart, columnEnd;
  };
  Edges edgesAt(int corner) const;

  std::array<Point, 4> vertex_;     // texture coordinates at the view's corners
  std::array<int, 4> quadrants_{};  // picture corner at each view corner
  bool turned_ = false;
  bool usable_ = false;
};

}  // namespace tlk
