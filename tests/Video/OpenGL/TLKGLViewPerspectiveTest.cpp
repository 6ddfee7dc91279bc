/*
 * Tests how a view maps between its own area and the picture's texture, and the perspective
 * correction built on that mapping. Each show case is turned by inputFor into an input for
 * computeTexCoords, and the same settings are given to a real view. TLKGLViewTexMapping, built
 * from texture coordinates, converts quadrilaterals between view and texture fractions in both
 * directions. findRectInTex finds the document's corners in the drawn picture.
 * getPerspectiveMatrixOfBase builds a 3 × 3 matrix taking one quadrilateral to another, which
 * setPerspectiveMatrix applies on the next render.
 */
#include <cmath>
#include <cstdio>

#include "Support/DocumentScenes.h"
#include "Video/OpenGL/GLViewFixture.h"
#include "Video/OpenGL/TLKGLViewTexMapping.h"

namespace tlk::test {
namespace {

// Frame-context attribute bits, ORed together into a case's single attribute value.
constexpr uint16_t kFront = TLKVideoFrameFrontCamera;
constexpr uint16_t kCapturedLandscapeLeft = 16;
constexpr uint16_t kConnectionLandscapeRight = 96;

// How a picture may be shown: turned, mirrored, cropped, with bars.
struct ShowCase {
  const char* name;
  uint16_t attribute;
  bool localPreview;
  int deviceNow;
  int interface;
  int mode;
  bool mirrorHorizontal;
  bool mirrorVertical;
  bool landscapeBuffer;
};

// Each layout is used both for computed coordinates and for a real view. The peer's landscape
// connection case combines three attribute bits with horizontal mirroring and a landscape buffer.
const ShowCase kShowCases[] = {
    {"upright, stretched", 0, false, 1, 1, TLKVideoContentModeStretch, false, false, false},
    {"upright, bounded fill", 0, false, 1, 1, TLKVideoContentModeBoundedFill, false, false, false},
    {"upright with bars", 0, false, 1, 1, TLKVideoContentModeFit, false, false, true},
    {"viewer mirrors both ways", 0, false, 1, 1, TLKVideoContentModeFill, true, true, false},
    {"own front camera, mirrored", kFront, true, 1, 1, TLKVideoContentModeBoundedFill, false, false, false},
    {"captured in landscape, seen in portrait", kFront | kCapturedLandscapeLeft, false, 1, 1,
     TLKVideoContentModeFit, false, false, false},
    {"landscape user interface", 0, false, 3, 3, TLKVideoContentModeBoundedFill, false, false, false},
    {"peer's landscape connection", kFront | kConnectionLandscapeRight | kCapturedLandscapeLeft, false, 1, 1,
     TLKVideoContentModeBoundedFill, true, false, true},
    {"upside down", 0, false, 2, 2, TLKVideoContentModeStretch, false, true, false},
};

// The buffer is 96 × 128, or 128 × 96 for a landscape buffer. The view size is a parameter, so one
// case can be laid out in several views.
TLKGLTexCoordsInput inputFor(const ShowCase& c, double viewWidth, double viewHeight) {
  TLKGLTexCoordsInput in;
  in.width = c.landscapeBuffer ? 128 : 96;
  in.height = c.landscapeBuffer ? 96 : 128;
  in.frameContext.setAttribute(c.attribute);
  in.frameContext.setForLocalPreview(c.localPreview);
  in.deviceOrientation = c.deviceNow;
  in.interfaceOrientation = c.interface;
  in.videoContentMode = c.mode;
  in.mirrorHorizontal = c.mirrorHorizontal;
  in.mirrorVertical = c.mirrorVertical;
  in.viewWidth = viewWidth;
  in.viewHeight = viewHeight;
  return in;
}

void expectNear(const TLKQuadrilateral& a, const TLKQuadrilateral& b, double tolerance,
                const std::string& what) {
  for (size_t i = 0; i < 8; ++i) EXPECT_NEAR(a[i], b[i], tolerance) << what << ", value " << i;
}

// Round trips through both conversions must land within 1e-12 for every case, in square, wide and
// tall views. The test points include some outside 0..1, such as −0.1 and 1.3.
TEST(TLKGLViewTexMappingTest, ViewAndTextureConversionsAreExactInverses) {
  const TLKQuadrilateral inView{0.12, 0.2, 0.93, 0.05, -0.1, 0.88, 0.7, 1.3};
  const TLKQuadrilateral inTexture{0.3, 0.1, 0.9, 0.2, 0.05, 0.7, 0.75, 0.95};
  for (const auto& c : kShowCases) {
    for (auto [w, h] : {std::pair{64.0, 64.0}, std::pair{200.0, 90.0}, std::pair{90.0, 160.0}}) {
      const TLKGLViewTexMapping mapping(computeTexCoords(inputFor(c, w, h)).texCoords);
      ASSERT_TRUE(mapping.isUsable()) << c.name;
      expectNear(mapping.toView(mapping.toTexture(inView)), inView, 1e-12, c.name);
      expectNear(mapping.toTexture(mapping.toView(inTexture)), inTexture, 1e-12, c.name);
    }
  }
  // Nothing drawn yet: no orientation to convert with.
  const TLKGLViewTexMapping blank(TLKGLQuad{});
  EXPECT_FALSE(blank.isUsable());
  // Both quadrant queries return 0 for the blank mapping.
  EXPECT_EQ(blank.quadrantTopLeft(), 0);
  EXPECT_EQ(blank.quadrantTopRight(), 0);
}

class GLViewPerspectiveTest : public GLViewFixture {};

// Each pixel shows where it is in the picture: red is s, green is t.
std::shared_ptr<codec::PixelBuffer> coordinatePicture(int width, int height) {
  // Red encodes s and green encodes t at each pixel's centre. In a 96-wide picture, x = 23 gives
  // 255 × 23.5 / 96 ≈ 62, read back as s ≈ 0.243. Rounding, NV12 conversion and sampling blur
  // these values, hence the 0.04 tolerance where they are read.
  return makeNV12(width, height, [=](int x, int y) {
    return Rgb{int(255 * (x + 0.5) / width), int(255 * (y + 0.5) / height), 40};
  });
}

TEST_F(GLViewPerspectiveTest, TextureCornersConvertToWhereTheViewShowsThem) {
  const TLKQuadrilateral picturePoints{0.25, 0.25, 0.75, 0.25, 0.25, 0.75, 0.75, 0.75};
  for (const auto& c : kShowCases) {
    orientation.setOrientation(c.deviceNow);
    application.setInterfaceOrientation(c.interface);
    auto view = makeView(160, 120);
    const TLKGLTexCoordsInput in = inputFor(c, 160, 120);
    TLKVideoFrameContext context = in.frameContext;
    view->setFrameContext(context);
    view->setVideoContentMode(c.mode);
    view->setMirrorHorizontal(c.mirrorHorizontal);
    view->setMirrorVertical(c.mirrorVertical);
    ASSERT_TRUE(view->renderImageBuffer(coordinatePicture(in.width, in.height))) << c.name;

    // The mapping comes from the coordinates the view itself drew with, not from computeTexCoords.
    // This checks the view's own layout against its own pixels.
    const TLKGLViewTexMapping mapping(view->texCoords());
    ASSERT_TRUE(mapping.isUsable()) << c.name;
    // The four points lie a quarter in from each picture edge. toView gives the view fractions
    // where they should appear, and sampling the view there must read back their coordinates.
    const TLKQuadrilateral inView = mapping.toView(picturePoints);
    // Each view corner shows one of the picture points, each point once.
    std::array<bool, 4> seen{};
    for (size_t v = 0; v < 4; ++v) {
      const Rgb colour = colorAt(*view, inView[2 * v], inView[2 * v + 1]);
      const double s = colour.r / 255.0, t = colour.g / 255.0;
      for (size_t k = 0; k < 4; ++k) {
        // The points are 0.5 apart in s or t, so a colour within 0.04 of one point cannot match
        // another.
        if (std::hypot(s - picturePoints[2 * k], t - picturePoints[2 * k + 1]) < 0.04) seen[k] = true;
      }
    }
    EXPECT_EQ(seen, (std::array<bool, 4>{true, true, true, true})) << c.name;
  }
}

TEST_F(GLViewPerspectiveTest, BeforeAnythingIsDrawnNothingIsConverted) {
  auto view = makeView(64, 64);
  TLKQuadrilateral corners = TLKDefaultQuadrilateral;
  // With no picture drawn, findRectInTex fails and leaves the corners as they were, and no matrix
  // is built.
  EXPECT_FALSE(view->findRectInTex(corners, true)) << "no picture";
  EXPECT_EQ(corners, TLKDefaultQuadrilateral);
  EXPECT_FALSE(view->getPerspectiveMatrixOfBase(TLKDefaultQuadrilateral, TLKDefaultQuadrilateral));
  EXPECT_TRUE(log.has(TLKLogLevelWarning, "error ti0:0 ti1:0"));
}

TEST_F(GLViewPerspectiveTest, EqualQuadrilateralsGiveTheIdentityBadOnesNoMatrix) {
  for (const auto& c : kShowCases) {
    orientation.setOrientation(c.deviceNow);
    application.setInterfaceOrientation(c.interface);
    auto view = makeView(90, 160);
    const TLKGLTexCoordsInput in = inputFor(c, 90, 160);
    view->setFrameContext(in.frameContext);
    view->setVideoContentMode(c.mode);
    view->renderImageBuffer(coordinatePicture(in.width, in.height));
    const TLKQuadrilateral page{0.2, 0.15, 0.85, 0.2, 0.1, 0.9, 0.8, 0.95};
    // Mapping a quadrilateral onto itself must give the identity in every layout, so the view's
    // orientation cancels out.
    const auto same = view->getPerspectiveMatrixOfBase(page, page);
    ASSERT_TRUE(same) << c.name;
    const std::array<float, 9> identity{1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (size_t i = 0; i < 9; ++i) EXPECT_NEAR((*same)[i], identity[i], 1e-5) << c.name << ", " << i;

    // Corners go top-left, top-right, bottom-left, bottom-right, as in page. bowTie has its lower
    // corners swapped, so its edges cross, and flat has all four corners on one line. Used either
    // as base or as target, each gives no matrix.
    const TLKQuadrilateral bowTie{0.2, 0.2, 0.8, 0.2, 0.8, 0.8, 0.2, 0.8};
    const TLKQuadrilateral flat{0.2, 0.5, 0.5, 0.5, 0.8, 0.5, 0.9, 0.5};
    EXPECT_FALSE(view->getPerspectiveMatrixOfBase(bowTie, page)) << c.name;
    EXPECT_FALSE(view->getPerspectiveMatrixOfBase(page, flat)) << c.name;
  }
}

// Mean luma of a block of pixels.
double blockLuma(const gl::RGBAPixels& pixels, int x0, int y0, int size) {
  // Averages size × size pixels from (x0, y0), weighted with the BT.601 luma coefficients.
  double sum = 0;
  for (int y = y0; y < y0 + size; ++y) {
    for (int x = x0; x < x0 + size; ++x) {
      const Rgb c = fromRGBA(pixels.at(x, y));
      sum += 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
    }
  }
  return sum / (size * size);
}

double pageLuma(const RgbPicture& page, double u0, double v0, double u1, double v1) {
  // The region is given in fractions of the page's width and height. If it truncates to no whole
  // pixel, the result is 0.
  double sum = 0;
  int n = 0;
  for (int y = int(v0 * page.height); y < int(v1 * page.height); ++y) {
    for (int x = int(u0 * page.width); x < int(u1 * page.width); ++x, ++n) sum += page.luma(x, y);
  }
  return n ? sum / n : 0;
}

// The document found in a filmed scene and straightened in the view looks like the printed page.
TEST_F(GLViewPerspectiveTest, AStraightenedDocumentMatchesTheFlatPage) {
  constexpr int kViewWidth = 640, kViewHeight = 360;
  // Compared in blocks of 10 × 10 view pixels, about a twentieth of the page's width: the scale at
  // which corners found within the detector's tolerance still line up. (With the true corners the
  // correlation is 0.98 even at 6 × 6.)
  constexpr int kBlock = 10;
  // Per scene: draw the filmed picture, find the document, map its corners onto an upright
  // page-shaped rectangle, draw again, and compare the result with the printed page block by
  // block.
  for (const auto& scene : documentScenes()) {
    auto view = makeView(kViewWidth, kViewHeight);
    view->setVideoContentMode(TLKVideoContentModeStretch);
    // The rendered scene is converted to NV12 like a camera picture and drawn stretched over the
    // whole view.
    const auto picture = toNV12(renderScene(scene));
    ASSERT_TRUE(view->renderImageBuffer(picture));
    TLKQuadrilateral base{};
    ASSERT_TRUE(view->findRectInTex(base, true)) << scene.name;

    // The page upright, as tall as 90 % of the view (80 % when it is wider than high).
    const RgbPicture& page = flatPage(scene.landscapePage);
    const double heightShare = scene.landscapePage ? 0.8 : 0.9;
    // widthShare keeps the page's proportions in view pixels. For a page half as wide as high, 0.9
    // × 360 × 0.5 / 640 ≈ 0.253 of the view's width, so left = 0.5 − 0.127 ≈ 0.373.
    const double widthShare = heightShare * kViewHeight * page.width / page.height / kViewWidth;
    const double left = 0.5 - widthShare / 2, top = 0.5 - heightShare / 2;
    // A centred rectangle in view fractions, with corners in the same order as base.
    const TLKQuadrilateral target{left, top, 1 - left, top, left, 1 - top, 1 - left, 1 - top};
    const auto matrix = view->getPerspectiveMatrixOfBase(base, target);
    ASSERT_TRUE(matrix) << scene.name;
    view->setPerspectiveMatrix(*matrix);
    // The matrix only shows in a new render, so the picture is drawn again before the snapshot.
    ASSERT_TRUE(view->renderImageBuffer(picture));
    const gl::RGBAPixels shown = view->snapshot();

    std::vector<double> seen, printed;
    const int x0 = int(left * kViewWidth), y0 = int(top * kViewHeight);
    const int width = int(widthShare * kViewWidth), height = int(heightShare * kViewHeight);
    // A few pixels in from the page's edge, where the background may show.
    for (int y = y0 + kBlock; y + 2 * kBlock <= y0 + height; y += kBlock) {
      for (int x = x0 + kBlock; x + 2 * kBlock <= x0 + width; x += kBlock) {
        seen.push_back(blockLuma(shown, x, y, kBlock));
        printed.push_back(pageLuma(page, double(x - x0) / width, double(y - y0) / height,
                                   double(x + kBlock - x0) / width, double(y + kBlock - y0) / height));
      }
    }
    const double r = correlation(seen, printed);
    std::printf("%-40s correlation %.3f\n", scene.name.c_str(), r);
    EXPECT_GT(r, 0.9) << scene.name;
  }
}

}  // namespace
}  // namespace tlk::test
