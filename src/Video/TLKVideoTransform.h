#pragma once

#include <array>
#include <optional>

#include "Runtime/DictFwd.h"

namespace tlk {

// 3×3 perspective matrix, column-major: element of column c and row r at 3c + r.
using TLKMatrix3 = std::array<float, 9>;
inline constexpr TLKMatrix3 TLKMatrix3Identity{1, 0, 0, 0, 1, 0, 0, 0, 1};

// Four corners x0, y0 … x3, y3 in normalised picture coordinates: 0 and 1 on one horizontal edge,
// 0 and 2 on one vertical edge.
using TLKQuad = std::array<float, 8>;

// How one member's video is shown to everybody: mirror flags and the perspective matrix that travel
// in commands, and the two quadrilaterals the matrix was made from, kept locally to edit it again.
struct TLKVideoTransform {
  std::optional<bool> mh;
  std::optional<bool> mv;
  std::optional<TLKMatrix3> matrix;
  std::optional<TLKQuad> base;
  std::optional<TLKQuad> perspective;

  bool mirrorHorizontal() const { return mh.value_or(false); }
  bool mirrorVertical() const { return mv.value_or(false); }
  TLKMatrix3 perspectiveMatrix() const { return matrix.value_or(TLKMatrix3Identity); }
  bool operator==(const TLKVideoTransform&) const = default;
};

TLKQuad TLKQuadMirroredHorizontally(const TLKQuad& quad);
TLKQuad TLKQuadMirroredVertically(const TLKQuad& quad);

// The nine elements under "m00" … "m22" ("m" + column + row).
Dict TLKDictionaryFromMatrix3(const TLKMatrix3& matrix);
// Nine finite numbers under those keys, as single precision; none when any is missing or not one.
std::optional<TLKMatrix3> TLKMatrix3FromDictionary(const Dict& dictionary);

}  // namespace tlk
