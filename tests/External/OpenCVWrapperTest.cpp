/*
 * Runs the document detector end to end on rendered scenes converted to NV12, and checks the
 * perspective-matrix and version helpers. Detection is scored by the worst corner error in pixels
 * against 2% of the picture diagonal, and must pass on at least nine scenes in both colour and
 * grey mode. Pictures without a page must return false and leave the caller's corners as they
 * were. A 1080p run checks that the search works on a 480x270 picture and that the debug log holds
 * one line per stage in a fixed order, followed by the result line.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <regex>

#include "External/OpenCVWrapper.h"
#include "Platform/Codec/PixelBuffer.h"
#include "Support/DocumentScenes.h"
#include "Support/LogCapture.h"

namespace tlk::test {
namespace {

// Largest distance, in pixels, between found and true corners.
double cornerError(const TLKQuadrilateral& found, const DocumentScene& scene) {
  // found holds normalised x,y pairs while scene.corners holds pixels, so each found value is
  // scaled by the width or height before the difference is taken. For example, an x that is off by
  // 0.01 on a 1280-wide scene is 12.8 px out.
  double worst = 0;
  for (int i = 0; i < 4; ++i) {
    worst = std::max(worst,
                     std::hypot(found[size_t(2 * i)] * scene.width - scene.corners[size_t(2 * i)],
                                found[size_t(2 * i + 1)] * scene.height - scene.corners[size_t(2 * i + 1)]));
  }
  return worst;
}

class DocumentDetectionTest : public ::testing::TestWithParam<bool> {};

TEST_P(DocumentDetectionTest, FindsTheCornersOfFilmedPages) {
  const bool colorEnabled = GetParam();
  int withinTolerance = 0;
  for (const auto& scene : documentScenes()) {
    const auto picture = toNV12(renderScene(scene));
    TLKQuadrilateral corners{};
    const bool found = OpenCVWrapper::findRectInPixelBuffer(*picture, corners, colorEnabled);
    // On a 1280x720 picture this tolerance is 0.02 * 1468.6 ≈ 29.4 px. A page that is not found
    // counts as infinite error, so it can never pass.
    const double tolerance = 0.02 * std::hypot(scene.width, scene.height);
    const double error = found ? cornerError(corners, scene) : std::numeric_limits<double>::infinity();
    std::printf("%-40s %s error %.1f px (tolerance %.1f)\n", scene.name.c_str(),
                found ? "found," : "not found,", error, tolerance);
    withinTolerance += error <= tolerance;
  }
  // Only a count of passing scenes is required, not every scene. The printed lines show which
  // scenes failed.
  EXPECT_GE(withinTolerance, 9) << "of " << documentScenes().size();
}

// Instantiates the detection test twice, with colourEnabled true and false, and names the runs
// Colour and Grey.
INSTANTIATE_TEST_SUITE_P(ColourAndGrey, DocumentDetectionTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Colour" : "Grey"; });

TEST(OpenCVWrapperTest, PicturesWithoutADocumentFindNothingAndLeaveTheCorners) {
  // Every RGB byte gets the same value, so the picture holds no edge for the detector to follow.
  auto uniform = [](int w, int h, uint8_t y) {
    RgbPicture p(w, h);
    std::fill(p.rgb.begin(), p.rgb.end(), y);
    return toNV12(p);
  };
  // A blank wall: a soft light gradient with sensor noise.
  DocumentScene wall;
  wall.background = SceneBackground::Gradient;
  // All corners are negative, so the page falls outside the frame and only the gradient background
  // is rendered.
  wall.corners = {-10, -10, -5, -10, -10, -5, -5, -5};  // the page lies outside the picture
  struct Case {
    const char* name;
    std::shared_ptr<codec::PixelBuffer> picture;
  };
  // Covers flat pictures, sizes too small to search, odd dimensions that do not halve evenly, and
  // a BGRA buffer that is not NV12. Every case must fail in both colour modes.
  const Case cases[] = {
      {"grey", uniform(1280, 720, 128)},
      {"black", uniform(640, 480, 0)},
      {"blank wall", toNV12(renderScene(wall))},
      {"8 x 8", uniform(8, 8, 200)},
      {"1 x 1", uniform(1, 1, 200)},
      {"odd sizes", uniform(33, 17, 90)},
      {"not NV12", codec::PixelBuffer::create(64, 64, codec::PixelFormat::BGRA)},
  };
  for (const auto& c : cases) {
    for (bool colour : {true, false}) {
      // The corners start at the default so the next check proves that a failed search writes
      // nothing into them.
      TLKQuadrilateral corners = TLKDefaultQuadrilateral;
      EXPECT_FALSE(OpenCVWrapper::findRectInPixelBuffer(*c.picture, corners, colour)) << c.name;
      EXPECT_EQ(corners, TLKDefaultQuadrilateral) << c.name;
    }
  }
}

TEST(OpenCVWrapperTest, A1080pPictureIsSearchedAt480x270AndEachStageLogged) {
  DocumentScene scene = documentScenes()[0];
  scene.width = 1920;
  scene.height = 1080;
  // The page corners are pixels, so they are scaled by the same 1.5 factor that the frame size is
  // meant to grow by.
  for (auto& v : scene.corners) v *= 1.5;
  const auto picture = toNV12(renderScene(scene));
  TLKLogger console;
  LogCapture log(console);
  TLKQuadrilateral corners{};
  ASSERT_TRUE(OpenCVWrapper::findRectInPixelBuffer(*picture, corners, true, &console));
  EXPECT_LE(cornerError(corners, scene), 0.02 * std::hypot(1920, 1080));
  // Corners are whole pixels of the reduced picture.
  for (size_t i = 0; i < 8; ++i) {
    const double pixels = corners[i] * (i % 2 ? 270 : 480);
    EXPECT_NEAR(pixels, std::round(pixels), 1e-9) << i;
  }

  // The debug log must hold exactly one line per stage, then the result line: ten lines in all.
  const auto lines = log.texts(TLKLogLevelDebug);
  const char* stages[] = {
      "cvtColor: ",     "pryDown: ",   "medianBlur: ", "Canny & dilate: ", "findContours: ",
      "approxPolyDP: ", "findLines: ", "pairLines: ",  "findCandidates: "};
  ASSERT_EQ(lines.size(), std::size(stages) + 1);
  for (size_t i = 0; i < std::size(stages); ++i) {
    // rfind(prefix, 0) == 0 is a starts-with test, so each line must begin with its stage name in
    // this order.
    EXPECT_EQ(lines[i].rfind(std::string("opencv process ") + stages[i], 0), 0u) << lines[i];
  }
  // The findContours, findLines, pairLines and findCandidates lines also carry a timing in seconds
  // and counts. Lines, pairs and candidates must each be at least 1, since the pattern [1-9]\d*
  // excludes zero.
  EXPECT_TRUE(std::regex_match(lines[4], std::regex(R"(.*: \d+\.\d{6} second  contours size:\d+)")))
      << lines[4];
  EXPECT_TRUE(std::regex_match(lines[6], std::regex(R"(.* second  linesH:[1-9]\d* linesV:[1-9]\d*)")))
      << lines[6];
  EXPECT_TRUE(std::regex_match(lines[7], std::regex(R"(.* second  pairsH:[1-9]\d* pairsV:[1-9]\d*)")))
      << lines[7];
  EXPECT_TRUE(std::regex_match(lines[8], std::regex(R"(.* second  num:[1-9]\d*)"))) << lines[8];
  // The expected result line is rebuilt with the exact format, three decimals per value, including
  // the last pair, which is written without a comma.
  char result[160];
  std::snprintf(result, sizeof result,
                "opencv find result: (%2.3f, %2.3f) (%2.3f, %2.3f) (%2.3f, %2.3f) (%2.3f %2.3f)", corners[0],
                corners[1], corners[2], corners[3], corners[4], corners[5], corners[6], corners[7]);
  EXPECT_EQ(lines.back(), result);
}

// Applies a column-major 3×3 matrix to a point.
std::array<double, 2> apply(const std::array<float, 9>& m, double x, double y) {
  const double w = m[2] * x + m[5] * y + m[8];
  return {(m[0] * x + m[3] * y + m[6]) / w, (m[1] * x + m[4] * y + m[7]) / w};
}

TEST(OpenCVWrapperTest, PerspectiveMatrixTakesEachDestinationCornerToItsSourceCorner) {
  const TLKQuadrilateral page{0.31, 0.12, 0.72, 0.15, 0.2, 0.88, 0.83, 0.8};
  const TLKQuadrilateral upright{0.05, 0.1, 0.95, 0.1, 0.05, 0.9, 0.95, 0.9};
  // The loop below checks that the returned matrix takes each corner of the second argument to the
  // matching corner of the first.
  const auto m = OpenCVWrapper::getPerspectiveMatrixFromSrc(page, upright);
  ASSERT_TRUE(m);
  for (size_t i = 0; i < 4; ++i) {
    const auto p = apply(*m, upright[2 * i], upright[2 * i + 1]);
    EXPECT_NEAR(p[0], page[2 * i], 1e-5) << i;
    EXPECT_NEAR(p[1], page[2 * i + 1], 1e-5) << i;
  }
  // Column-major: the translation of a pure shift sits in column 2.
  const TLKQuadrilateral shifted{0.35, 0.25, 0.85, 0.25, 0.35, 0.75, 0.85, 0.75};
  const auto shift = OpenCVWrapper::getPerspectiveMatrixFromSrc(shifted, TLKDefaultQuadrilateral);
  ASSERT_TRUE(shift);
  // shifted is the default square moved 0.1 to the right with y unchanged. The matrix is therefore
  // the identity plus 0.1 at index 6, the x translation in the third column.
  const std::array<float, 9> expected{1, 0, 0, 0, 1, 0, 0.1f, 0, 1};
  for (size_t i = 0; i < 9; ++i) EXPECT_NEAR((*shift)[i], expected[i], 1e-6) << i;
  // Identical corners on both sides must give the identity matrix.
  const auto same = OpenCVWrapper::getPerspectiveMatrixFromSrc(page, page);
  ASSERT_TRUE(same);
  const std::array<float, 9> identity{1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (size_t i = 0; i < 9; ++i) EXPECT_NEAR((*same)[i], identity[i], 1e-5) << i;
}

TEST(OpenCVWrapperTest, QuadrilateralsWithoutAPerspectiveMapGiveNoMatrix) {
  const TLKQuadrilateral bowTie{0.25, 0.25, 0.75, 0.25, 0.75, 0.75, 0.25, 0.75};
  const TLKQuadrilateral line{0.1, 0.1, 0.2, 0.2, 0.3, 0.3, 0.4, 0.4};
  const TLKQuadrilateral threeInLine{0.2, 0.2, 0.5, 0.2, 0.2, 0.8, 0.8, 0.2};
  const TLKQuadrilateral nan{std::nan(""), 0.25, 0.75, 0.25, 0.25, 0.75, 0.75, 0.75};
  // Each shape must be refused whether it is passed as source or as destination. The set covers a
  // bow tie in row order, four points on one line, three corners on a line, and a NaN coordinate.
  for (const auto& bad : {bowTie, line, threeInLine, nan}) {
    EXPECT_FALSE(OpenCVWrapper::getPerspectiveMatrixFromSrc(bad, TLKDefaultQuadrilateral)) << bad[0];
    EXPECT_FALSE(OpenCVWrapper::getPerspectiveMatrixFromSrc(TLKDefaultQuadrilateral, bad)) << bad[0];
  }
}

TEST(OpenCVWrapperTest, VersionIsTheLinkedLibrarys) {
  // Only the layout "OpenCV Version major.minor.patch" is checked, so any linked release passes.
  EXPECT_TRUE(
      std::regex_match(OpenCVWrapper::openCVVersionString(), std::regex(R"(OpenCV Version \d+\.\d+\.\d+.*)")))
      << OpenCVWrapper::openCVVersionString();
}

}  // namespace
}  // namespace tlk::test
