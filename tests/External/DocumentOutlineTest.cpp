#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "External/DocumentOutline.h"

namespace tlk::test {
namespace {

// A reduced picture of 480 × 360: L = 36.
constexpr int kCols = 480;
constexpr int kRows = 360;

using Polygon = std::vector<TLKPointI>;

Polygon rectangle(int left, int top, int right, int bottom) {
  return {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
}

DocumentCandidates search(const std::vector<Polygon>& polygons) {
  const DocumentLines lines = findLines(polygons, kCols, kRows);
  return findCandidates(lines, pairLines(lines, kCols, kRows), kCols, kRows);
}

void expectCorners(const DocumentCandidate& c, const std::array<float, 8>& expected, float tolerance) {
  const TLKPointF found[] = {c.tl, c.tr, c.bl, c.br};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(found[i].x, expected[size_t(2 * i)], tolerance) << "corner " << i;
    EXPECT_NEAR(found[i].y, expected[size_t(2 * i + 1)], tolerance) << "corner " << i;
  }
}

TEST(DocumentOutlineTest, ARectangleOutlineIsTheCandidateWithFullScore) {
  const DocumentLines lines = findLines({rectangle(100, 60, 380, 300)}, kCols, kRows);
  ASSERT_EQ(lines.horizontal.size(), 2u);
  ASSERT_EQ(lines.vertical.size(), 2u);
  const DocumentLinePairs pairs = pairLines(lines, kCols, kRows);
  ASSERT_EQ(pairs.horizontal.size(), 1u);
  ASSERT_EQ(pairs.vertical.size(), 1u);
  // The upper (left) line first, whatever order the polygon gave them in.
  EXPECT_EQ(lines.horizontal[pairs.horizontal[0].first].a.y, 60);
  EXPECT_EQ(lines.vertical[pairs.vertical[0].first].a.x, 100);

  const DocumentCandidates found = findCandidates(lines, pairs, kCols, kRows);
  EXPECT_EQ(found.count, 1);
  ASSERT_TRUE(found.best);
  expectCorners(*found.best, {100, 60, 380, 60, 100, 300, 380, 300}, 1e-3f);
  // Nothing outside, corners on their lines, sides fully covered: the score is the size alone.
  EXPECT_NEAR(found.best->score, std::sqrt(280.0 * 240.0), 1e-2);
}

TEST(DocumentOutlineTest, PiecesOfABrokenSideJoinIntoOneLine) {
  // The top side comes as two pieces with a small step between them.
  const Polygon broken{{100, 60}, {230, 61}, {250, 63}, {380, 62}, {380, 300}, {100, 300}};
  const DocumentLines lines = findLines({broken}, kCols, kRows);
  ASSERT_EQ(lines.horizontal.size(), 2u) << "one line for the top, one for the bottom";
  const DocumentSegment& top = lines.horizontal[0];
  EXPECT_NEAR(std::min(top.a.x, top.b.x), 100, 2);
  EXPECT_NEAR(std::max(top.a.x, top.b.x), 380, 2);
  const DocumentCandidates found = search({broken});
  ASSERT_TRUE(found.best);
  expectCorners(*found.best, {100, 61, 380, 61, 100, 300, 380, 300}, 2);
}

TEST(DocumentOutlineTest, EdgesThatCannotBeADocumentSideAreLeftOut) {
  struct Case {
    const char* name;
    std::vector<Polygon> polygons;
  };
  const Case cases[] = {
      {"the picture's own border", {rectangle(0, 0, kCols - 1, kRows - 1)}},
      {"a diamond: every edge diagonal", {{{240, 40}, {380, 180}, {240, 320}, {100, 180}}}},
      {"sides of L or less", {rectangle(200, 150, 236, 186)}},
      {"a triangle", {{{100, 60}, {380, 60}, {100, 300}}}},
  };
  for (const auto& c : cases) {
    const DocumentLines lines = findLines(c.polygons, kCols, kRows);
    EXPECT_TRUE(lines.horizontal.empty()) << c.name;
    EXPECT_TRUE(lines.vertical.empty()) << c.name;
  }
  // Lines between L and 2L long are dropped at the end.
  const DocumentLines shortSides = findLines({rectangle(200, 100, 260, 260)}, kCols, kRows);
  EXPECT_TRUE(shortSides.horizontal.empty());
  EXPECT_EQ(shortSides.vertical.size(), 2u);
}

TEST(DocumentOutlineTest, QuadrilateralsThatCannotBeADocumentAreNoCandidates) {
  struct Case {
    const char* name;
    std::vector<Polygon> polygons;
  };
  const Case cases[] = {
      // Parallel lines only: no vertical side to meet them.
      {"two horizontal lines",
       {{{60, 80}, {420, 80}, {420, 82}, {60, 82}}, {{{60, 250}, {420, 250}, {420, 252}, {60, 252}}}}},
      {"opposite sides closer than 2L", {rectangle(100, 100, 380, 160)}},
      {"more than four times wider than high", {rectangle(15, 130, 465, 230)}},
      // A parallelogram of a 40-degree and a 50-degree side: corners of 10 degrees.
      {"too sharp a corner", {{{100, 60}, {300, 228}, {400, 347}, {200, 179}}}},
  };
  for (const auto& c : cases) {
    const DocumentCandidates found = search(c.polygons);
    EXPECT_EQ(found.count, 0) << c.name;
    EXPECT_FALSE(found.best) << c.name;
  }
}

TEST(DocumentOutlineTest, TheLargestWellCoveredOutlineWins) {
  // A page with a framed picture on it: the page's outline is larger and as well covered.
  const DocumentCandidates found = search({rectangle(160, 120, 320, 240), rectangle(60, 40, 420, 320)});
  ASSERT_TRUE(found.best);
  EXPECT_GT(found.count, 1);
  expectCorners(*found.best, {60, 40, 420, 40, 60, 320, 420, 320}, 1e-3f);
}

}  // namespace
}  // namespace tlk::test
