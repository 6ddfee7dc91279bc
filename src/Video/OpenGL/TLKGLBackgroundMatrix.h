#pragma once

#include <array>

namespace tlk {

// Column-major 2×2 matrix that places the green-curtain background (width W, height H) over a
// picture whose width/height ratio is `pictureRatio`: it fills the picture, cropped to keep its
// shape, and is turned for the device orientation `orientation` (1 to 4). `c` and `b` are +1 or -1
// and mirror it across the picture's axes.
std::array<float, 4> backgroundMatrix(double W, double H, double pictureRatio, int orientation, double c,
                                      double b);

// The signs for `backgroundMatrix`: a local front-camera picture is mirrored when shown, so its
// background is mirrored beforehand; without that mirroring the view turns it in landscape instead.
struct TLKGLBackgroundSigns {
  double c = 1;
  double b = 1;
};
TLKGLBackgroundSigns backgroundSigns(bool localFrontCamera, bool mirrorFrontCamera, int orientation);

}  // namespace tlk
