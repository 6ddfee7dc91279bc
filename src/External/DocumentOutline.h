#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "External/OpenCVWrapper.h"

namespace tlk {

// The search for a document's outline among the polygons traced round the edges of a reduced
// picture of cols × rows pixels. Every threshold scales with L, a tenth of the shorter side.

struct DocumentSegment {
  TLKPointI a, b;
  float length() const { return OpenCVWrapper::computeDistance(a, b); }
};

struct DocumentLines {
  std::vector<DocumentSegment> horizontal;
  std::vector<DocumentSegment> vertical;
};

// Index pairs into DocumentLines: the upper (left) line first.
struct DocumentLinePairs {
  std::vector<std::pair<size_t, size_t>> horizontal;
  std::vector<std::pair<size_t, size_t>> vertical;
};

struct DocumentCandidate {
  TLKPointF tl, tr, bl, br;
  double score = 0;
};

struct DocumentCandidates {
  std::optional<DocumentCandidate> best;
  int count = 0;  // candidates that passed every test
};

int documentUnit(int cols, int rows);

// Polygon edges long and straight enough to be a document's side, away from the picture's border,
// sorted into near-horizontal and near-vertical lines; pieces of one broken side are joined.
DocumentLines findLines(const std::vector<std::vector<TLKPointI>>& polygons, int cols, int rows);

// Lines of one direction that lie clearly apart and so may be opposite sides.
DocumentLinePairs pairLines(const DocumentLines& lines, int cols, int rows);

// Every pair of horizontal sides with every pair of vertical sides, scored by how well the lines
// cover the sides of the quadrilateral they make and by its size.
DocumentCandidates findCandidates(const DocumentLines& lines, const DocumentLinePairs& pairs, int cols,
                                  int rows);

}  // namespace tlk
