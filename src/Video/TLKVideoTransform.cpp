/*
 * Geometry helpers for the video transform: mirroring a quadrilateral's corners in normalised
 * coordinates, and converting the 3×3 matrix to and from a dictionary with one number per element.
 */
#include "Video/TLKVideoTransform.h"

#include <cmath>
#include <limits>
#include <string>

#include "Runtime/Dict.h"

namespace tlk {

namespace {
std::string elementKey(int column, int row) {
  // Column first, then row: column 2, row 0 gives "m20"; both stay single digits below 3.
  return "m" + std::to_string(column) + std::to_string(row);
}
}  // namespace

TLKQuad TLKQuadMirroredHorizontally(const TLKQuad& q) {
  // Corner 0 takes corner 1's place and 2 takes 3's, across x = 0.5.
  return {1 - q[2], q[3], 1 - q[0], q[1], 1 - q[6], q[7], 1 - q[4], q[5]};
}

TLKQuad TLKQuadMirroredVertically(const TLKQuad& q) {
  // Corners 0 and 1 swap places with 2 and 3 and each y becomes 1 - y, so a corner at y 0.2 ends
  // up at 0.8.
  return {q[4], 1 - q[5], q[6], 1 - q[7], q[0], 1 - q[1], q[2], 1 - q[3]};
}

Dict TLKDictionaryFromMatrix3(const TLKMatrix3& matrix) {
  Dict d = Dict::object();
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) d[elementKey(c, r)] = double(matrix[size_t(3 * c + r)]);
  }
  return d;
}

std::optional<TLKMatrix3> TLKMatrix3FromDictionary(const Dict& dictionary) {
  if (!dictionary.is_object()) return std::nullopt;
  TLKMatrix3 m{};
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) {
      const auto v = dict::getDouble(dictionary, elementKey(c, r));
      // A magnitude beyond float range would become infinity in the cast, so it is refused like a
      // non-finite value; any one bad or missing element rejects the whole matrix.
      if (!v || !std::isfinite(*v) || std::abs(*v) > std::numeric_limits<float>::max()) return std::nullopt;
      m[size_t(3 * c + r)] = float(*v);
    }
  }
  return m;
}

}  // namespace tlk
