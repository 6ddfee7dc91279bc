/*
 * Checks backgroundMatrix against worked tables and backgroundSigns against its cases.
 * backgroundMatrix turns a background of W × H, a picture ratio e, a device orientation and the
 * signs c and b into four matrix entries. backgroundSigns picks c and b from whether the local
 * front camera is in use, whether it is mirrored, and the orientation.
 */
#include <gtest/gtest.h>

#include "Video/OpenGL/TLKGLBackgroundMatrix.h"

namespace tlk {
namespace {

TEST(TLKGLBackgroundMatrixTest, FillsThePictureTurnedForTheDevice) {
  struct Case {
    const char* what;
    double W, H, e;
    int orientation;
    double c, b;
    std::array<float, 4> m;
  } cases[] = {
      // Portrait background 900 × 1600 (ratio 0.5625).
      {"narrower picture, portrait: sides cut", 900, 1600, 0.5, 1, 1, 1, {0.5f * 1600 / 900, 0, 0, 1}},
      {"wider picture, portrait: top and bottom cut",
       900,
       1600,
       0.75,
       1,
       1,
       1,
       {1, 0, 0, 900 / 0.75f / 1600}},
      {"wider picture, upside down", 900, 1600, 0.75, 2, 1, 1, {-1, 0, 0, -900 / 0.75f / 1600}},
      {"portrait background, landscape left", 900, 1600, 0.75, 3, 1, 1, {0, -900 * 0.75f / 1600, 1, 0}},
      {"portrait background, landscape right", 900, 1600, 0.75, 4, 1, 1, {0, 900 * 0.75f / 1600, -1, 0}},
      // Landscape background 1600 × 900.
      {"landscape background, portrait", 1600, 900, 0.5625, 1, 1, 1, {0.5625f * 900 / 1600, 0, 0, 1}},
      {"narrower picture, landscape left", 1600, 900, 0.5, 3, 1, 1, {0, -1600 * 0.5f / 900, 1, 0}},
      {"wider picture, landscape left", 1600, 900, 0.75, 3, 1, 1, {0, -1, 900 / 0.75f / 1600, 0}},
      {"wider picture, landscape right", 1600, 900, 0.75, 4, 1, 1, {0, 1, -900 / 0.75f / 1600, 0}},
      {"mirrored", 1600, 900, 0.75, 3, -1, -1, {0, 1, -900 / 0.75f / 1600, 0}},
  };
  // The background ratio here is 900 / 1600 = 0.5625. A picture of ratio 0.5 is narrower, so m0 =
  // 0.5 × 1600 / 900 ≈ 0.889 shrinks the width alone and m3 stays 1. At e = 0.75 it is m3 = 900 /
  // 0.75 / 1600 = 0.75 instead. Upside down negates both entries, landscape moves the values to m1
  // and m2, and c = b = −1 flips both signs of landscape left.
  for (const auto& c : cases) {
    const auto m = backgroundMatrix(c.W, c.H, c.e, c.orientation, c.c, c.b);
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(m[i], c.m[i], 1e-5) << c.what << " m" << i;
  }
}

TEST(TLKGLBackgroundMatrixTest, SignsForTheLocalFrontCamera) {
  struct Case {
    bool localFront, mirrorFront;
    int orientation;
    double c, b;
  } cases[] = {
      {false, true, 3, 1, 1}, {true, true, 1, -1, 1},   {true, true, 4, -1, 1},   {true, false, 1, 1, 1},
      {true, false, 2, 1, 1}, {true, false, 3, -1, -1}, {true, false, 4, -1, -1},
  };
  // Only a local front camera gets a negative sign. When mirrored, c alone is −1 in portrait and
  // in orientation 4. When not mirrored, orientations 1 and 2 keep 1 and the landscape
  // orientations 3 and 4 take −1 for both.
  for (const auto& c : cases) {
    const auto signs = backgroundSigns(c.localFront, c.mirrorFront, c.orientation);
    EXPECT_EQ(signs.c, c.c) << c.localFront << c.mirrorFront << c.orientation;
    EXPECT_EQ(signs.b, c.b) << c.localFront << c.mirrorFront << c.orientation;
  }
}

}  // namespace
}  // namespace tlk
