#pragma once

#include <array>
#include <optional>
#include <string>

#include "External/TLKQuadrilateral.h"

namespace tlk {

class TLKLogger;
namespace codec {
class PixelBuffer;
}

struct TLKPointI {
  int x = 0, y = 0;
  friend bool operator==(const TLKPointI&, const TLKPointI&) = default;
};

struct TLKPointF {
  float x = 0, y = 0;
};

// Finds a filmed document (a sheet of paper, a screen) in a picture and computes the perspective
// map that straightens it. Class operations only; detection keeps no state and runs on the
// caller's thread.
class OpenCVWrapper {
 public:
  OpenCVWrapper() = delete;

  // The document's corners in picture coordinates 0..1 (they may lie a little outside when the
  // document does), when one is found in the NV12 picture; `corners` is left alone otherwise.
  // With colour, edges between areas of equal brightness and different colour count too. Each
  // stage's time goes to `console` at debug level.
  static bool findRectInPixelBuffer(const codec::PixelBuffer& picture, TLKQuadrilateral& corners,
                                    bool colorEnabled, TLKLogger* console = nullptr);

  // The column-major 3×3 matrix that maps each corner of `dest` to the same corner of `src`; none
  // when either quadrilateral is not convex or the map does not fit single precision.
  static std::optional<std::array<float, 9>> getPerspectiveMatrixFromSrc(const TLKQuadrilateral& src,
                                                                         const TLKQuadrilateral& dest);

  // "OpenCV Version " and the version of the library linked.
  static std::string openCVVersionString();

  // Geometry of the detector, in pixels.
  static float computeDistance(TLKPointI a, TLKPointI b);
  static float computeDistance(TLKPointF a, TLKPointF b);
  // Where the infinite lines through a1 a2 and b1 b2 meet; kParallel when they do not.
  static TLKPointF computeIntersect(TLKPointI a1, TLKPointI a2, TLKPointI b1, TLKPointI b2);
  static constexpr TLKPointF kParallel{-100000000.0f, -100000000.0f};
  // Cosine of the angle at b between b→a and b→c; 0 when either side has no length.
  static double computeAngle(TLKPointF a, TLKPointF b, TLKPointF c);
  // Distance to the nearest point of the segment s1 s2 (to s1 when the segment is a point).
  static float computeDistanceFromPointToLineSegment(TLKPointF p, TLKPointF s1, TLKPointF s2);
  // Length of the overlap of [min(a1, a2), max(a1, a2)] and [min(b1, b2), max(b1, b2)]; 0 when apart.
  static float computeLineOverlap(float a1, float a2, float b1, float b2);
};

}  // namespace tlk
