/*
 * Draws synthetic NV12 pictures through a fixture-made GL view and reads back colours at fractions
 * of the view's width and height. A table of quadrant cases drives one parameterised test. Each
 * case combines frame-context bits, local preview, device and interface orientation, three mirror
 * switches and the buffer shape, and the test checks which colour lands in each quarter under all
 * four content modes. Three further tests check the bars and crops of each content mode, where a
 * perspective matrix moves a marker, and that an odd-sized picture is drawn to its edges.
 */
#include <array>
#include <cmath>

#include "Video/OpenGL/GLViewFixture.h"

namespace tlk::test {
namespace {

// Frame-context bits used below.
constexpr uint16_t kFront = TLKVideoFrameFrontCamera;
constexpr uint16_t kMirrored = TLKVideoFrameMirrored;
// Device orientation at capture.
constexpr uint16_t kCapturedUpsideDown = 8;
// The three captured values are 1, 2 and 3 shifted left by three, so they form a two-bit field
// above the camera and mirror bits and combine with them by OR; an attribute of 0 is used for the
// portrait cases.
constexpr uint16_t kCapturedLandscapeLeft = 16;
constexpr uint16_t kCapturedLandscapeRight = 24;
// Capture connections other than portrait.
constexpr uint16_t kConnectionUpsideDown = 32;
// These are 1, 2 and 3 shifted left by five, a second two-bit field above the capture orientation,
// so one attribute can carry both.
constexpr uint16_t kConnectionLandscapeLeft = 64;
constexpr uint16_t kConnectionLandscapeRight = 96;

// One row of the orientation table: what the sender put in the frame context, how the viewer is
// set up, and the corner colours expected as a result.
struct QuadrantCase {
  const char* name;
  // OR of the bits above, handed to TLKVideoFrameContext::setAttribute; 0 means back camera, not
  // mirrored, portrait capture and portrait connection.
  uint16_t attribute;
  // Marks the picture as the device's own preview rather than a remote member's picture.
  bool localPreview;
  // Set on the fixture's orientation source before the view is made; the table uses only 1, 2 and
  // 3.
  int deviceNow;  // device orientation while shown
  int interface;  // user-interface orientation while shown
  // Passed to setMirrorFrontCamera; the own-front-camera rows differ only in this flag and expect
  // a left-right swap when it is true.
  bool mirrorFrontCamera;
  bool mirrorHorizontal;
  bool mirrorVertical;
  // Chooses the width and height of the test picture; only the two landscape-connection rows set
  // it.
  bool landscapeBuffer;  // 64×48 in memory instead of 48×64
  // Colours seen in the view's top-left, top-right, bottom-left and bottom-right quarters; the
  // picture has red, green, blue and white in that order in memory.
  std::array<const char*, 4> seen;
};

// Each expected row is a permutation of red, green, blue, white. For example, a horizontal mirror
// swaps red with green and blue with white, and a vertical mirror swaps the top pair with the
// bottom pair. Green, white, red, blue is the memory picture turned a quarter counter-clockwise,
// and blue, red, white, green is a quarter clockwise.
const QuadrantCase kQuadrantCases[] = {
    {"remote back camera, portrait",
     0,
     false,
     1,
     1,
     true,
     false,
     false,
     false,
     {"red", "green", "blue", "white"}},
    {"remote front camera, portrait",
     kFront,
     false,
     1,
     1,
     true,
     false,
     false,
     false,
     {"red", "green", "blue", "white"}},
    {"own front camera, mirrored",
     kFront,
     true,
     1,
     1,
     true,
     false,
     false,
     false,
     {"green", "red", "white", "blue"}},
    {"own front camera, not mirrored",
     kFront,
     true,
     1,
     1,
     false,
     false,
     false,
     false,
     {"red", "green", "blue", "white"}},
    {"own front camera, not mirrored, held landscape",
     kFront | kCapturedLandscapeLeft,
     true,
     3,
     1,
     false,
     false,
     false,
     false,
     {"white", "blue", "green", "red"}},
    {"own back camera, held landscape",
     kCapturedLandscapeLeft,
     true,
     3,
     1,
     true,
     false,
     false,
     false,
     {"red", "green", "blue", "white"}},
    {"remote front camera held landscape, seen in portrait",
     kFront | kCapturedLandscapeLeft,
     false,
     1,
     1,
     true,
     false,
     false,
     false,
     {"blue", "red", "white", "green"}},
    {"remote back camera held landscape, seen in portrait",
     kCapturedLandscapeLeft,
     false,
     1,
     1,
     true,
     false,
     false,
     false,
     {"green", "white", "red", "blue"}},
    {"remote front camera held landscape, seen held landscape",
     kFront | kCapturedLandscapeLeft,
     false,
     3,
     1,
     true,
     false,
     false,
     false,
     {"white", "blue", "green", "red"}},
    {"remote portrait picture in a landscape user interface",
     0,
     false,
     3,
     3,
     true,
     false,
     false,
     false,
     {"red", "green", "blue", "white"}},
    {"device and user interface upside down",
     0,
     false,
     2,
     2,
     true,
     false,
     false,
     false,
     {"red", "green", "blue", "white"}},
    {"viewer mirrors horizontally",
     0,
     false,
     1,
     1,
     true,
     true,
     false,
     false,
     {"green", "red", "white", "blue"}},
    {"viewer mirrors vertically",
     0,
     false,
     1,
     1,
     true,
     false,
     true,
     false,
     {"blue", "white", "red", "green"}},
    {"peer sent a mirrored picture",
     kMirrored,
     false,
     1,
     1,
     true,
     false,
     false,
     false,
     {"green", "red", "white", "blue"}},
    {"peer sent a mirrored picture held landscape",
     kMirrored | kFront | kCapturedLandscapeLeft,
     false,
     1,
     1,
     true,
     false,
     false,
     false,
     {"white", "green", "blue", "red"}},
    {"peer's front camera on a landscape connection",
     kFront | kConnectionLandscapeRight | kCapturedLandscapeLeft,
     false,
     1,
     1,
     true,
     false,
     false,
     true,
     {"red", "green", "blue", "white"}},
    {"peer's back camera on a landscape connection",
     kConnectionLandscapeLeft | kCapturedLandscapeRight,
     false,
     1,
     1,
     true,
     false,
     false,
     true,
     {"red", "green", "blue", "white"}},
    {"peer's connection upside down",
     kFront | kConnectionUpsideDown | kCapturedUpsideDown,
     false,
     1,
     1,
     true,
     false,
     false,
     false,
     {"red", "green", "blue", "white"}},
};

// Parameterised fixture: each QuadrantCase row becomes its own test instance through GetParam.
class GLViewQuadrantTest : public GLViewFixture, public ::testing::WithParamInterface<QuadrantCase> {};

TEST_P(GLViewQuadrantTest, QuadrantsLandInTheirCornersInEveryContentMode) {
  const QuadrantCase& c = GetParam();
  // Orientation and interface state go in before makeView, so the view is created under the case's
  // conditions.
  orientation.setOrientation(c.deviceNow);
  application.setInterfaceOrientation(c.interface);
  auto view = makeView(64, 64);
  const int width = c.landscapeBuffer ? 64 : 48;
  const int height = c.landscapeBuffer ? 48 : 64;
  // quadrantColor colours each pixel by the quarter of the width-by-height buffer it falls in,
  // giving the red, green, blue, white layout the table assumes.
  auto picture = makeNV12(width, height, [&](int x, int y) { return quadrantColor(x, y, width, height); });
  TLKVideoFrameContext context;
  context.setAttribute(c.attribute);
  context.setForLocalPreview(c.localPreview);
  view->setFrameContext(context);
  view->setMirrorFrontCamera(c.mirrorFrontCamera);
  view->setMirrorHorizontal(c.mirrorHorizontal);
  view->setMirrorVertical(c.mirrorVertical);

  // Quarter centres stay inside the picture whether it is fitted with bars, filled or stretched.
  for (int mode : {TLKVideoContentModeStretch, TLKVideoContentModeFit, TLKVideoContentModeFill,
                   TLKVideoContentModeBoundedFill}) {
    view->setVideoContentMode(mode);
    // renderImageBuffer hands the picture back when it accepts it and nullptr when it refuses, so
    // ASSERT stops the case before reading colours from a view that drew nothing.
    ASSERT_EQ(view->renderImageBuffer(picture), picture);
    // Samples the centre of each quarter, given as fractions of the view, in the same order as
    // QuadrantCase::seen.
    const std::array<const char*, 4> seen = {
        nameOf(colorAt(*view, 0.25, 0.25)), nameOf(colorAt(*view, 0.75, 0.25)),
        nameOf(colorAt(*view, 0.25, 0.75)), nameOf(colorAt(*view, 0.75, 0.75))};
    for (size_t i = 0; i < 4; ++i) {
      // The message names the content mode and quarter index, because the same expectation is
      // checked once per mode.
      EXPECT_STREQ(seen[i], c.seen[i]) << "mode " << mode << ", quarter " << i;
    }
  }
  // Every case, in every mode, must render without logging a warning.
  EXPECT_TRUE(log.texts(TLKLogLevelWarning).empty());
}

// The generated names keep only letters and digits, because gtest test names may not contain
// spaces or punctuation. For example, "viewer mirrors horizontally" becomes
// viewermirrorshorizontally, and the names in the table must stay unique after this stripping.
INSTANTIATE_TEST_SUITE_P(Cases, GLViewQuadrantTest, ::testing::ValuesIn(kQuadrantCases),
                         [](const ::testing::TestParamInfo<QuadrantCase>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p) {
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           }
                           return name;
                         });

// Plain fixture for tests that drive one view by hand rather than from the table.
class GLViewContentTest : public GLViewFixture {};

// A portrait picture in a square view: the bars of fit, the crops of fill, and the bounded fill
// that crops at most (100 - ratio) / 2 per cent a side and shows the rest with bars.
TEST_F(GLViewContentTest, FitShowsBarsFillCropsBoundedFillDoesSome) {
  // A 64 x 64 view holding a 48 x 64 picture. Fit scales by 1 and leaves (64 - 48) / 2 = 8 px of
  // bar on each side. Fill scales by 64 / 48, making the picture about 85.3 px high and cropping 8
  // picture rows from the top and bottom.
  auto view = makeView(64, 64);
  // Two blue rows on top of the quadrants.
  auto picture = makeNV12(48, 64, [](int x, int y) { return y < 2 ? kBlue : quadrantColor(x, y, 48, 64); });
  // Both mode and ratio are set on every call; the ratio defaults to 75, the view's own default,
  // and only the bounded-fill check passes another value.
  auto render = [&](int mode, int ratio = 75) {
    view->setVideoContentMode(mode);
    view->setVideoContentFitRatio(ratio);
    view->renderImageBuffer(picture);
  };
  // Two pixels from the left edge: inside the 8 px fit bars, and also inside the smaller bars
  // bounded fill leaves at ratio 90.
  const double barEdge = 2.0 / 64;  // inside a bar of any of the modes below

  // Stretch spreads 48 columns over 64, so the left edge and the top blue rows are both visible.
  render(TLKVideoContentModeStretch);
  EXPECT_STREQ(nameOf(colorAt(*view, barEdge, 0.3)), "red") << "stretched: no bars";
  EXPECT_STREQ(nameOf(colorAt(*view, 0.5, 0)), "blue") << "stretched: top rows shown";

  render(TLKVideoContentModeFit);
  EXPECT_STREQ(nameOf(colorAt(*view, barEdge, 0.3)), "black");
  EXPECT_STREQ(nameOf(colorAt(*view, 1 - barEdge, 0.3)), "black");
  // 10 px from the left is 2 px past the 8 px bar, inside the red top-left quarter.
  EXPECT_STREQ(nameOf(colorAt(*view, 10.0 / 64, 0.3)), "red") << "picture starts after 8 px of bar";
  EXPECT_STREQ(nameOf(colorAt(*view, 0.3, 0)), "blue") << "nothing cropped";

  render(TLKVideoContentModeFill);
  EXPECT_STREQ(nameOf(colorAt(*view, barEdge, 0.3)), "red") << "no bars";
  // At the top the view shows picture row 8, past the two blue rows and into red.
  EXPECT_STREQ(nameOf(colorAt(*view, 0.3, 0)), "red") << "top 8 rows cropped";

  // Ratio 90: 5 % (3.2 rows) cropped above and below, 10 % bars left and right.
  render(TLKVideoContentModeBoundedFill, 90);
  EXPECT_STREQ(nameOf(colorAt(*view, barEdge, 0.3)), "black");
  // 8 px is past the bounded-fill bar but would still be bar under plain fit, which tells the two
  // modes apart.
  EXPECT_STREQ(nameOf(colorAt(*view, 8.0 / 64, 0.3)), "red");
  EXPECT_STREQ(nameOf(colorAt(*view, 0.3, 0)), "red") << "the blue rows are within the crop";
  // Bottom-left is the blue quarter; it shows at the last view row because only 3.2 rows are
  // cropped below.
  EXPECT_STREQ(nameOf(colorAt(*view, 0.3, 63.0 / 64)), "blue") << "bottom";
}

// Stretch with a 64 x 64 picture in a 64 x 64 view makes view fractions and texture coordinates
// coincide, so the solved (u, v) can be passed to colorAt directly.
TEST_F(GLViewContentTest, PerspectiveMatrixMovesMarkerWhereComputed) {
  auto view = makeView(64, 64);
  view->setVideoContentMode(TLKVideoContentModeStretch);
  // A white marker, centre (s0, t0) in texture coordinates.
  auto picture =
      makeNV12(64, 64, [](int x, int y) { return x >= 40 && x < 46 && y >= 20 && y < 26 ? kWhite : kBlack; });
  const double s0 = 43.0 / 64, t0 = 23.0 / 64;
  // Maps each shown coordinate to the coordinate sampled: h[row][column].
  const double h[3][3] = {{0.8, 0.1, 0.05}, {0.05, 0.9, 0.02}, {0.2, 0.1, 1.0}};
  std::array<float, 9> columnMajor{};
  for (int c = 0; c < 3; ++c) {
    // The transpose into column-major order puts h[r][c] at index 3c + r; for example, index 1
    // holds h[1][0] = 0.05 and index 2 holds h[2][0] = 0.2.
    for (int r = 0; r < 3; ++r) columnMajor[size_t(3 * c + r)] = float(h[r][c]);
  }
  view->setPerspectiveMatrix(columnMajor);
  view->renderImageBuffer(picture);

  // Where the marker shows: solve h · (u, v, 1) ∝ (s0, t0, 1).
  // (h00 - s0 h20) u + (h01 - s0 h21) v = s0 h22 - h02, and likewise for t0.
  const double a = h[0][0] - s0 * h[2][0], b = h[0][1] - s0 * h[2][1], e = s0 * h[2][2] - h[0][2];
  const double c = h[1][0] - t0 * h[2][0], d = h[1][1] - t0 * h[2][1], f = t0 * h[2][2] - h[1][2];
  const double det = a * d - b * c;
  // Cramer's rule on that system.
  const double u = (e * d - b * f) / det, v = (a * f - e * c) / det;
  // The solved position must lie more than 8 px from the marker's own position, or the two colour
  // checks below would test nearly the same spot.
  ASSERT_GT(std::hypot((u - s0) * 64, (v - t0) * 64), 8) << "the matrix moves the marker well away";
  EXPECT_STREQ(nameOf(colorAt(*view, u, v)), "white");
  EXPECT_STREQ(nameOf(colorAt(*view, s0, t0)), "black") << "not where it was";
}

// Odd picture sizes matter for NV12, whose chroma plane is subsampled by two, so the last column
// and row have no full chroma pair. The samples at 0.2 and 0.8 stay clear of the uneven middle
// split.
TEST_F(GLViewContentTest, OddSizedPictureIsDrawnWhole) {
  auto view = makeView(66, 34);
  view->setVideoContentMode(TLKVideoContentModeStretch);
  auto picture = makeNV12(33, 17, [](int x, int y) { return quadrantColor(x, y, 33, 17); });
  ASSERT_EQ(view->renderImageBuffer(picture), picture);
  EXPECT_STREQ(nameOf(colorAt(*view, 0.2, 0.2)), "red");
  EXPECT_STREQ(nameOf(colorAt(*view, 0.8, 0.2)), "green");
  EXPECT_STREQ(nameOf(colorAt(*view, 0.2, 0.8)), "blue");
  EXPECT_STREQ(nameOf(colorAt(*view, 0.8, 0.8)), "white");
}

}  // namespace
}  // namespace tlk::test
