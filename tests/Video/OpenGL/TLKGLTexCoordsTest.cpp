/*
 * Tests the texture-coordinate layout. contentMargins gives the bar (positive) or crop (negative)
 * on each axis for a content mode. computeTexCoords turns picture, view and orientations into the
 * quad of texture coordinates, the orientation it used, and warnings for values it does not know.
 * Most cases put a 720 × 1280 portrait picture in a square 320-point view.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Video/OpenGL/TLKGLTexCoords.h"

namespace tlk {
namespace {

struct MarginCase {
  const char* what;
  int mode;
  int ratio;
  double k, pw, ph;
  double lx, ly;
};

// Margins are in picture units, one side each. Fit: the picture fills 720 / 1280 = 0.5625 of the
// view's width, leaving bars of 0.21875 of the view, which is 0.21875 / 0.5625 ≈ 0.3889 of the
// picture. Fill cuts 0.21875 of the picture's height a side. Bounded fill at ratio 75 cuts only
// 0.125 a side, so the picture is 0.75 of the view wide and its bars are 0.125 / 0.75 ≈ 0.1667. In
// these cases ratio 50 allows the whole fill cut and ratio 100 none.
TEST(TLKGLTexCoordsTest, ContentMargins) {
  const MarginCase cases[] = {
      // A portrait 720 × 1280 picture in a square view.
      {"fit: bars left and right", TLKVideoContentModeFit, 75, 1, 720, 1280, 0.388889, 0},
      {"fill: top and bottom cut", TLKVideoContentModeFill, 75, 1, 720, 1280, 0, -0.21875},
      {"bounded fill: 12.5 % cut, the rest in bars", TLKVideoContentModeBoundedFill, 75, 1, 720, 1280,
       0.166667, -0.125},
      {"stretch", TLKVideoContentModeStretch, 75, 1, 720, 1280, 0, 0},
      // A landscape picture in a square view: the other side.
      {"fit, landscape", TLKVideoContentModeFit, 75, 1, 1280, 720, 0, 0.388889},
      {"fill, landscape", TLKVideoContentModeFill, 75, 1, 1280, 720, -0.21875, 0},
      {"bounded fill, landscape", TLKVideoContentModeBoundedFill, 75, 1, 1280, 720, -0.125, 0.166667},
      {"bounded fill within its limit is a fill", TLKVideoContentModeBoundedFill, 50, 1, 720, 1280, 0,
       -0.21875},
      {"bounded fill at ratio 100 is a fit", TLKVideoContentModeBoundedFill, 100, 1, 720, 1280, 0.388889, 0},
      {"the shown size is truncated to whole pixels", TLKVideoContentModeFit, 75, 1.505, 100, 100, 0.25, 0},
      {"no view: nothing to lay out", TLKVideoContentModeFit, 75, std::nan(""), 720, 1280, 0, 0},
      {"infinitely wide view", TLKVideoContentModeFit, 75, INFINITY, 720, 1280, 0, 0},
  };
  for (const auto& c : cases) {
    const TLKGLMargins m = contentMargins(c.mode, c.ratio, c.k, c.pw, c.ph);
    EXPECT_NEAR(m.lx, c.lx, 1e-5) << c.what;
    EXPECT_NEAR(m.ly, c.ly, 1e-5) << c.what;
  }
}

TLKGLTexCoordsInput portraitPictureInSquareView() {
  TLKGLTexCoordsInput in;
  in.width = 720;
  in.height = 1280;
  in.deviceOrientation = 1;
  in.viewWidth = 320;
  in.viewHeight = 320;
  return in;
}

TEST(TLKGLTexCoordsTest, UprightPictureSpansItsMarginsInVertexOrder) {
  TLKGLTexCoordsInput in = portraitPictureInSquareView();
  in.videoContentMode = TLKVideoContentModeFit;
  const TLKGLTexCoords out = computeTexCoords(in);
  // The bars lie outside the texture: s runs from −0.3889 to 1.3889, the fit margin beyond each
  // edge, while t is 1 on the bottom vertices and 0 on the top ones.
  const float O = -0.388889f, N = 1.388889f;
  const TLKGLQuad expected = {O, 1, N, 1, O, 0, N, 0};  // bottom-left, bottom-right, top-left, top-right
  for (size_t i = 0; i < 8; ++i) EXPECT_NEAR(out.texCoords[i], expected[i], 1e-5) << i;
  EXPECT_TRUE(out.warnings.empty());
}

TEST(TLKGLTexCoordsTest, DeviceOrientationTakenOrKept) {
  struct Case {
    const char* what;
    bool toupin;
    int reported, last, used;
  } cases[] = {
      {"portrait", false, 1, 3, 1},
      {"upside down", false, 2, 1, 2},
      {"unknown keeps the last", false, 0, 4, 4},
      {"face up keeps the last", false, 5, 3, 3},
      {"screen sharing: landscape taken", true, 4, 3, 4},
      {"screen sharing: portrait ignored", true, 1, 3, 3},
  };
  // Orientations 1 and 2 are taken as reported, while 0 and 5 fall back to the last one. With
  // isToupin set, which these cases call screen sharing, a landscape report is taken and a
  // portrait one is ignored.
  for (const auto& c : cases) {
    TLKGLTexCoordsInput in = portraitPictureInSquareView();
    in.isToupin = c.toupin;
    in.deviceOrientation = c.reported;
    in.lastOrientation = c.last;
    EXPECT_EQ(computeTexCoords(in).orientation, c.used) << c.what;
  }
}

TEST(TLKGLTexCoordsTest, ScreenSharingIsAlwaysFitted) {
  TLKGLTexCoordsInput in = portraitPictureInSquareView();
  in.videoContentMode = TLKVideoContentModeFill;
  in.isToupin = true;
  in.deviceOrientation = 3;
  const TLKGLTexCoords out = computeTexCoords(in);
  // Fill would give a negative margin on one axis and zero on the other, so a positive sum shows
  // that bars were used.
  EXPECT_GT(out.margins.lx + out.margins.ly, 0) << "bars, not a crop";
}

TEST(TLKGLTexCoordsTest, UnexpectedValuesAreReportedAndStillLaidOut) {
  TLKGLTexCoordsInput in = portraitPictureInSquareView();
  in.videoContentMode = 5;
  in.interfaceOrientation = 0;
  in.deviceOrientation = 0;
  in.lastOrientation = 0;
  // Content mode 5 and orientation 0 for interface, device and last are all unknown values. The
  // three warnings come in this order, and the quad still holds no NaN or infinity.
  const TLKGLTexCoords out = computeTexCoords(in);
  EXPECT_EQ(out.warnings,
            (std::vector<std::string>{"error device orient", "error ui orient",
                                      "glview: unsupported video content mode, using default custom mode"}));
  for (float v : out.texCoords) EXPECT_TRUE(std::isfinite(v));

  in = portraitPictureInSquareView();
  // A view of 0 × 0 points must still give a finite quad.
  in.viewWidth = in.viewHeight = 0;
  for (float v : computeTexCoords(in).texCoords) EXPECT_TRUE(std::isfinite(v)) << "zero-sized view";
}

}  // namespace
}  // namespace tlk
