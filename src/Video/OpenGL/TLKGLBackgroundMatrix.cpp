/*
 * Computes how the green-curtain background is placed over the picture. `backgroundSigns` picks
 * the mirror signs `c` and `b`. `backgroundMatrix` then chooses one of two crops, depending on
 * which side of the background limits it, and turns the result for the device orientation.
 */
#include "Video/OpenGL/TLKGLBackgroundMatrix.h"

namespace tlk {

std::array<float, 4> backgroundMatrix(double W, double H, double pictureRatio, int orientation, double c,
                                      double b) {
  const double e = pictureRatio;
  const bool portraitBackground = W < H;
  // Which side of the background limits it: the picture is relatively narrower than the background.
  const bool narrower = portraitBackground ? e < W / H : e < H / W;
  const bool landscape = orientation == 3 || orientation == 4;
  std::array<double, 4> m{};
  if (!landscape) {
    if (portraitBackground && !narrower) {
      // Example: W=720, H=1280, e=0.75. Since W/H=0.5625, `narrower` is false, so m = {c, 0, 0,
      // 720/0.75/1280 = 0.75}.
      m = {c, 0, 0, W / e / H};
    } else {
      m = {c * e * H / W, 0, 0, 1};
    }
    // Upside down: the same, turned half round.
    if (orientation == 2) m = {-m[0], 0, 0, -m[3]};
  } else {
    if (!portraitBackground && !narrower) {
      m = {0, -c, b * H / e / W, 0};
    } else {
      m = {0, -c * W * e / H, b, 0};
    }
    // Orientation 4 negates both off-diagonal terms, which is a half turn of the orientation-3
    // matrix.
    if (orientation == 4) m = {0, -m[1], -m[2], 0};
  }
  return {float(m[0]), float(m[1]), float(m[2]), float(m[3])};
}

TLKGLBackgroundSigns backgroundSigns(bool localFrontCamera, bool mirrorFrontCamera, int orientation) {
  if (!localFrontCamera) return {1, 1};
  if (mirrorFrontCamera) return {-1, 1};
  const bool landscape = orientation == 3 || orientation == 4;
  return landscape ? TLKGLBackgroundSigns{-1, -1} : TLKGLBackgroundSigns{1, 1};
}

}  // namespace tlk
