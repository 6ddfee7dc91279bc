/*
 * Finds a document's four-sided outline from polygon contours in a picture of cols by rows.
 * findLines cuts each polygon into edges, keeps near-horizontal and near-vertical ones and merges
 * edges that lie along one thin box. pairLines pairs lines offset in both ends along the cross
 * axis, first member above or left. findCandidates tries each horizontal pair against each
 * vertical pair as top, bottom, left and right, scoring each quadrilateral and keeping the best.
 * Every distance scales with documentUnit, and pairs index the lines they were built from, so both
 * must come from the same findLines result.
 */
#include "External/DocumentOutline.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <tuple>

namespace tlk {
namespace {

using W = OpenCVWrapper;

// Side ratio beyond which the box round two segments is a thin line.
constexpr float kThinBoxRatio = 24;
// The merged box's area must be below 0.15 times the product of the two segment lengths.
constexpr float kThinBoxAreaShare = 0.15f;
// An edge is horizontal when dx > 1.1 * dy and vertical when dy > 1.1 * dx. An edge near the
// diagonal, such as dx 10 and dy 10, is dropped.
constexpr float kStraightness = 1.1f;
constexpr double kMaxCornerCosine = 0.75;
constexpr float kMaxSideRatio = 4;
// Multiplies the score once for each corner found outside the picture or away from its lines.
constexpr double kPenalty = 0.8;
constexpr float kMaxCornerGapShare = 0.2f;
constexpr double kMinScore = 0.1;

TLKPointF toF(TLKPointI p) {
  return {float(p.x), float(p.y)};
}

// True when both ends lie within one pixel of the same picture edge; for cols 640 that means x <=
// 1 or x >= 638.
bool onBorder(TLKPointI a, TLKPointI b, int cols, int rows) {
  return (a.x <= 1 && b.x <= 1) || (a.y <= 1 && b.y <= 1) || (a.x >= cols - 2 && b.x >= cols - 2) ||
         (a.y >= rows - 2 && b.y >= rows - 2);
}

// Joins `edge` into `line` when the two lie along one thin box: the line becomes the box's axis.
bool mergeInto(DocumentSegment& line, const DocumentSegment& edge) {
  const std::vector<cv::Point2f> ends{{float(line.a.x), float(line.a.y)},
                                      {float(line.b.x), float(line.b.y)},
                                      {float(edge.a.x), float(edge.a.y)},
                                      {float(edge.b.x), float(edge.b.y)}};
  const cv::RotatedRect box = cv::minAreaRect(ends);
  const float shorter = std::min(box.size.width, box.size.height);
  const float longer = std::max(box.size.width, box.size.height);
  const bool thin = shorter * kThinBoxRatio < longer;
  // For example, two collinear 100-pixel segments make a box of about 200 by 2. Since 2 * 24 < 200
  // and 400 < 0.15 * 100 * 100, the edge is merged.
  if (!thin || !(box.size.area() < kThinBoxAreaShare * edge.length() * line.length())) return false;
  cv::Point2f p[4];
  box.points(p);
  // The short sides are p0 p1 and p2 p3, or p1 p2 and p3 p0.
  const bool firstShort = cv::norm(p[1] - p[0]) <= cv::norm(p[2] - p[1]);
  const cv::Point2f s1 = firstShort ? p[0] : p[1], s2 = firstShort ? p[1] : p[2];
  const cv::Point2f s3 = firstShort ? p[2] : p[3], s4 = firstShort ? p[3] : p[0];
  auto midpoint = [](cv::Point2f u, cv::Point2f v) {
    return TLKPointI{int(u.x + v.x) / 2, int(u.y + v.y) / 2};
  };
  // Joining the midpoints of the two short sides gives the box's long axis, which spans both
  // segments.
  line = {midpoint(s1, s2), midpoint(s3, s4)};
  return true;
}

void addEdge(std::vector<DocumentSegment>& lines, const DocumentSegment& edge) {
  bool merged = false;
  // mergeInto runs before || so every line gets the chance to absorb the edge. The edge is
  // appended only when no line took it.
  for (auto& line : lines) merged = mergeInto(line, edge) || merged;
  if (!merged) lines.push_back(edge);
}

// Higher and lower coordinates of a segment's ends along one axis.
std::pair<int, int> span(const DocumentSegment& s, bool alongY) {
  const int u = alongY ? s.a.y : s.a.x, v = alongY ? s.b.y : s.b.x;
  return {std::min(u, v), std::max(u, v)};
}

std::vector<std::pair<size_t, size_t>> pairsOf(const std::vector<DocumentSegment>& lines, bool alongY,
                                               int gap) {
  std::vector<std::pair<size_t, size_t>> pairs;
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto [lowI, highI] = span(lines[i], alongY);
    for (size_t j = i + 1; j < lines.size(); ++j) {
      const auto [lowJ, highJ] = span(lines[j], alongY);
      // For example, with gap 96, line i at y 100 to 110 and line j at y 300 to 305 give the pair
      // (i, j). Lines whose ends are not both more than the gap apart are never paired.
      if (lowJ - lowI > gap && highJ - highI > gap) pairs.emplace_back(i, j);
      if (lowI - lowJ > gap && highI - highJ > gap) pairs.emplace_back(j, i);
    }
  }
  return pairs;
}

TLKPointF intersect(const DocumentSegment& s, const DocumentSegment& t) {
  return W::computeIntersect(s.a, s.b, t.a, t.b);
}

// The candidate made by sides top, bottom, left and right, scored; none when it cannot be a
// document seen in this picture.
std::optional<DocumentCandidate> scoreCandidate(const DocumentSegment& top, const DocumentSegment& bottom,
                                                const DocumentSegment& left, const DocumentSegment& right,
                                                int cols, int rows) {
  const float unit = float(documentUnit(cols, rows));
  const TLKPointF tl = intersect(top, left), tr = intersect(top, right);
  const TLKPointF bl = intersect(bottom, left), br = intersect(bottom, right);
  // Corners may lie up to one unit outside the picture; only the sides each corner faces are
  // tested.
  if (tl.x < -unit || tl.y < -unit || bl.x < -unit || tr.y < -unit) return std::nullopt;
  if (tr.x > cols + unit || br.x > cols + unit || bl.y > rows + unit || br.y > rows + unit)
    return std::nullopt;
  for (const auto& [corner, n1, n2] :
       {std::tuple(tl, tr, bl), std::tuple(tr, tl, br), std::tuple(bl, tl, br), std::tuple(br, tr, bl)}) {
    // Each corner is tested against its two neighbours; an absolute value above 0.75 rejects the
    // candidate.
    if (std::abs(W::computeAngle(n1, corner, n2)) > kMaxCornerCosine) return std::nullopt;
  }
  const float topWidth = tr.x - tl.x, bottomWidth = br.x - bl.x;
  const float leftHeight = bl.y - tl.y, rightHeight = br.y - tr.y;
  // Each side must be longer than a unit, which also rejects crossed outlines whose widths or
  // heights come out negative.
  if (!(topWidth > unit && bottomWidth > unit && leftHeight > unit && rightHeight > unit))
    return std::nullopt;
  const float width = (topWidth + bottomWidth) / 2, height = (leftHeight + rightHeight) / 2;
  // The mean width and mean height may differ by at most four times.
  if (width > kMaxSideRatio * height || height > kMaxSideRatio * width) return std::nullopt;

  double score = 1;
  // Corners beyond the picture on their own sides.
  for (bool outside :
       {tl.x < 0 || tl.y<0, tr.x> cols || tr.y<0, bl.x<0 || bl.y> rows, br.x> cols || br.y > rows}) {
    if (outside) score *= kPenalty;
  }
  // Corners far from the lines that make them.
  const float topSide = W::computeDistance(tl, tr), bottomSide = W::computeDistance(bl, br);
  const float leftSide = W::computeDistance(tl, bl), rightSide = W::computeDistance(tr, br);
  for (const auto& [corner, line, side] :
       {std::tuple(tl, top, topSide), std::tuple(tl, left, leftSide), std::tuple(tr, top, topSide),
        std::tuple(tr, right, rightSide), std::tuple(bl, bottom, bottomSide), std::tuple(bl, left, leftSide),
        std::tuple(br, bottom, bottomSide), std::tuple(br, right, rightSide)}) {
    // A corner more than 0.2 of its side's length from the segment that makes it costs one
    // penalty; each corner is checked against both of its segments.
    if (W::computeDistanceFromPointToLineSegment(corner, toF(line.a), toF(line.b)) >
        kMaxCornerGapShare * side)
      score *= kPenalty;
  }
  // How much of each side its line covers.
  const float topOverlap = W::computeLineOverlap(float(top.a.x), float(top.b.x), tl.x, tr.x);
  const float bottomOverlap = W::computeLineOverlap(float(bottom.a.x), float(bottom.b.x), bl.x, br.x);
  const float leftOverlap = W::computeLineOverlap(float(left.a.y), float(left.b.y), tl.y, bl.y);
  const float rightOverlap = W::computeLineOverlap(float(right.a.y), float(right.b.y), tr.y, br.y);
  if (topOverlap == 0 || bottomOverlap == 0 || leftOverlap == 0 || rightOverlap == 0) return std::nullopt;
  // The score is multiplied by horizontal coverage times vertical coverage. For example, 80% on
  // top and bottom and 50% on the sides gives 0.4.
  score *= double(topOverlap + bottomOverlap) / (topWidth + bottomWidth) *
           (double(leftOverlap + rightOverlap) / (leftHeight + rightHeight));
  // For example, 0.4 after three penalties becomes 0.4 * 0.8^3 ≈ 0.2, which is still kept.
  if (score < kMinScore) return std::nullopt;
  const std::vector<cv::Point2f> outline{{tl.x, tl.y}, {tr.x, tr.y}, {br.x, br.y}, {bl.x, bl.y}};
  // The square root of the area makes larger outlines win: a score of 0.5 on 40000 square pixels
  // gives 100.
  return DocumentCandidate{tl, tr, bl, br, score * std::sqrt(cv::contourArea(outline))};
}

}  // namespace

int documentUnit(int cols, int rows) {
  // For example, a 640 by 480 picture gives 48.
  return std::min(cols, rows) / 10;
}

DocumentLines findLines(const std::vector<std::vector<TLKPointI>>& polygons, int cols, int rows) {
  const int unit = documentUnit(cols, rows);
  DocumentLines lines;
  for (const auto& polygon : polygons) {
    if (polygon.size() < 4) continue;
    for (size_t i = 0; i < polygon.size(); ++i) {
      // The index wraps, so the last point joins back to the first.
      const DocumentSegment edge{polygon[i], polygon[(i + 1) % polygon.size()]};
      if (onBorder(edge.a, edge.b, cols, rows) || edge.length() <= float(unit)) continue;
      const float dx = float(std::abs(edge.a.x - edge.b.x)), dy = float(std::abs(edge.a.y - edge.b.y));
      if (dx > kStraightness * dy) {
        addEdge(lines.horizontal, edge);
      } else if (dy > kStraightness * dx) {
        addEdge(lines.vertical, edge);
      }
    }
  }
  for (auto* kind : {&lines.horizontal, &lines.vertical}) {
    // Short lines are dropped only after merging, because merged lines can grow past two units.
    std::erase_if(*kind, [&](const DocumentSegment& s) { return s.length() < float(2 * unit); });
  }
  return lines;
}

DocumentLinePairs pairLines(const DocumentLines& lines, int cols, int rows) {
  const int gap = 2 * documentUnit(cols, rows);
  return {pairsOf(lines.horizontal, true, gap), pairsOf(lines.vertical, false, gap)};
}

DocumentCandidates findCandidates(const DocumentLines& lines, const DocumentLinePairs& pairs, int cols,
                                  int rows) {
  DocumentCandidates found;
  for (const auto& [top, bottom] : pairs.horizontal) {
    for (const auto& [left, right] : pairs.vertical) {
      auto candidate = scoreCandidate(lines.horizontal[top], lines.horizontal[bottom], lines.vertical[left],
                                      lines.vertical[right], cols, rows);
      if (!candidate) continue;
      ++found.count;
      // The strict comparison keeps the first of equally scored candidates, while count includes
      // every candidate that was not rejected.
      if (!found.best || candidate->score > found.best->score) found.best = candidate;
    }
  }
  return found;
}

}  // namespace tlk
