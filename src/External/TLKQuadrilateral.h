#pragma once

#include <array>

namespace tlk {

// Four corners x0, y0 … x3, y3: 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right.
using TLKQuadrilateral = std::array<double, 8>;

// Where a document is assumed to be when nothing is stored or found.
inline constexpr TLKQuadrilateral TLKDefaultQuadrilateral{0.25, 0.25, 0.75, 0.25, 0.25, 0.75, 0.75, 0.75};

// Finite corners that, taken round the outline (0, 1, 3, 2), turn the same way at every corner by a
// real angle. Only such shapes map onto one another by a perspective map without folding the
// picture over the horizon; anything else (three corners on a line, a bow tie, a dart) has no
// usable map.
bool isConvexQuadrilateral(const TLKQuadrilateral& quad);

}  // namespace tlk
