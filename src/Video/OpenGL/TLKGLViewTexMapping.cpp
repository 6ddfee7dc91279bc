/*
 * Converts quadrilaterals between view and texture coordinates by linear interpolation along the
 * edges of the quad a view draws with. The constructor files each corner's texture coordinate into
 * a picture quadrant and decides whether the picture is turned by a quarter. It marks the mapping
 * usable only if all four quadrants differ and every edge span is finite and nonzero, and both
 * conversions rely on that check.
 */
#include "Video/OpenGL/TLKGLViewTexMapping.h"

#include <cmath>
#include <cstdlib>

namespace tlk {

// A coordinate exactly at 0.5 on either axis falls through to 3; for example (0.2, 0.7) gives 2.
int textureQuadrant(double s, double t) {
  if (s < 0.5 && t < 0.5) return 0;
  if (s > 0.5 && t < 0.5) return 1;
  if (s < 0.5 && t > 0.5) return 2;
  return 3;
}

TLKGLViewTexMapping::TLKGLViewTexMapping(const TLKGLQuad& texCoords) {
  // The quad lists bottom-left, bottom-right, top-left, top-right.
  vertex_[kBL] = {texCoords[0], texCoords[1]};
  vertex_[kBR] = {texCoords[2], texCoords[3]};
  vertex_[kTL] = {texCoords[4], texCoords[5]};
  vertex_[kTR] = {texCoords[6], texCoords[7]};
  for (int v = 0; v < 4; ++v) quadrants_[v] = textureQuadrant(vertex_[v].s, vertex_[v].t);
  // Upright, the two top corners lie in side-by-side quadrants (0 and 1, or 2 and 3), a difference
  // of 1. Turned by a quarter, they lie in stacked quadrants (0 and 2, or 1 and 3), a difference
  // of 2.
  const int across = std::abs(quadrants_[kTL] - quadrants_[kTR]);
  turned_ = across == 2;
  usable_ = across == 1 || across == 2;
  for (int a = 0; a < 4; ++a) {
    for (int b = a + 1; b < 4; ++b) usable_ = usable_ && quadrants_[a] != quadrants_[b];
    // Each view axis must run along a texture axis.
    const Edges e = edgesAt(a);
    const double rowSpan = turned_ ? e.rowEnd.t - e.rowStart.t : e.rowEnd.s - e.rowStart.s;
    const double columnSpan = turned_ ? e.columnEnd.s - e.columnStart.s : e.columnEnd.t - e.columnStart.t;
    usable_ =
        usable_ && std::isfinite(rowSpan) && rowSpan != 0 && std::isfinite(columnSpan) && columnSpan != 0;
  }
}

TLKGLViewTexMapping::Edges TLKGLViewTexMapping::edgesAt(int corner) const {
  const bool top = corner == kTL || corner == kTR, left = corner == kTL || corner == kBL;
  return {vertex_[top ? kTL : kBL], vertex_[top ? kTR : kBR], vertex_[left ? kTL : kTR],
          vertex_[left ? kBL : kBR]};
}

TLKQuadrilateral TLKGLViewTexMapping::toTexture(const TLKQuadrilateral& view) const {
  TLKQuadrilateral texture{};
  for (int v = 0; v < 4; ++v) {
    const Edges e = edgesAt(v);
    const double x = view[2 * v], y = view[2 * v + 1];
    double s, t;
    if (turned_) {
      s = e.columnStart.s + y * (e.columnEnd.s - e.columnStart.s);
      t = e.rowStart.t + x * (e.rowEnd.t - e.rowStart.t);
    } else {
      // Upright example: top-left at s 0.1 and top-right at s 0.9 with x 0.5 give s = 0.1 + 0.5 ×
      // 0.8 = 0.5.
      s = e.rowStart.s + x * (e.rowEnd.s - e.rowStart.s);
      t = e.columnStart.t + y * (e.columnEnd.t - e.columnStart.t);
    }
    texture[2 * quadrants_[v]] = s;
    texture[2 * quadrants_[v] + 1] = t;
  }
  return texture;
}

TLKQuadrilateral TLKGLViewTexMapping::toView(const TLKQuadrilateral& texture) const {
  TLKQuadrilateral view{};
  for (int v = 0; v < 4; ++v) {
    const Edges e = edgesAt(v);
    const double s = texture[2 * quadrants_[v]], t = texture[2 * quadrants_[v] + 1];
    if (turned_) {
      // The spans checked in the constructor keep these divisions finite.
      view[2 * v] = (t - e.rowStart.t) / (e.rowEnd.t - e.rowStart.t);
      view[2 * v + 1] = (s - e.columnStart.s) / (e.columnEnd.s - e.columnStart.s);
    } else {
      view[2 * v] = (s - e.rowStart.s) / (e.rowEnd.s - e.rowStart.s);
      view[2 * v + 1] = (t - e.columnStart.t) / (e.columnEnd.t - e.columnStart.t);
    }
  }
  return view;
}

}  // namespace tlk
