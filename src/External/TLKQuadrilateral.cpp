#include "External/TLKQuadrilateral.h"

#include <cmath>

namespace tlk {

bool isConvexQuadrilateral(const TLKQuadrilateral& q) {
  for (double v : q) {
    if (!std::isfinite(v)) return false;
  }
  // Corners in outline order.
  constexpr int kOutline[] = {0, 1, 3, 2};
  // Below this sine the corner is a straight line for every practical purpose.
  constexpr double kMinimumSine = 1e-6;
  int turn = 0;
  for (int i = 0; i < 4; ++i) {
    const int a = kOutline[(i + 3) % 4], b = kOutline[i], c = kOutline[(i + 1) % 4];
    const double ux = q[2 * b] - q[2 * a], uy = q[2 * b + 1] - q[2 * a + 1];
    const double vx = q[2 * c] - q[2 * b], vy = q[2 * c + 1] - q[2 * b + 1];
    const double cross = ux * vy - uy * vx;
    const double lengths = std::hypot(ux, uy) * std::hypot(vx, vy);
    if (!(std::abs(cross) > kMinimumSine * lengths)) return false;
    const int sign = cross > 0 ? 1 : -1;
    if (turn != 0 && sign != turn) return false;
    turn = sign;
  }
  return true;
}

}  // namespace tlk
