// Perspective correction of a filmed document: the quadrilaterals of the member's transform record
// and the matrix that every member's views apply.
#include <algorithm>
#include <cmath>

#include "Transport/TLKLog.h"
#include "Video/OpenGL/TLKGLView.h"
#include "Video/TLKVideoEngine.h"

namespace tlk {
namespace {

// Records keep corners in single precision.
TLKQuad toRecord(const TLKQuadrilateral& q) {
  TLKQuad r{};
  for (size_t i = 0; i < r.size(); ++i) r[i] = float(q[i]);
  return r;
}

TLKQuadrilateral fromRecord(const TLKQuad& q) {
  TLKQuadrilateral r{};
  for (size_t i = 0; i < r.size(); ++i) r[i] = double(q[i]);
  return r;
}

// Share of the view left free round the automatic target on each side.
constexpr double kMargin = 0.05;

// An upright rectangle with the document's estimated width-to-height ratio, centred in the view.
TLKQuadrilateral automaticTarget(const TLKQuadrilateral& b) {
  const double width = std::max(b[2], b[6]) - std::min(b[0], b[4]);
  const double height = std::max(b[5], b[7]) - std::min(b[1], b[3]);
  auto side = [&](int i, int j) { return std::hypot(b[2 * j] - b[2 * i], b[2 * j + 1] - b[2 * i + 1]); };
  const double top = side(0, 1), left = side(0, 2), bottom = side(2, 3), right = side(1, 3);
  // The far side of a tilted page looks shorter than the near one: the ratio of opposite sides
  // corrects the bounding box's shape for it.
  const double r = (width * (std::min(top, bottom) / std::max(top, bottom)) /
                    (std::min(left, right) / std::max(left, right))) /
                   height;
  const double lo = kMargin, hi = 1 - kMargin, room = hi - lo;
  if (r >= 1) {
    const double m = (1 - 1 / r) * room * 0.5;
    return {lo, lo + m, hi, lo + m, lo, hi - m, hi, hi - m};
  }
  const double m = (1 - r) * room * 0.5;
  return {lo + m, lo, hi - m, lo, lo + m, hi, hi - m, hi};
}

}  // namespace

bool TLKVideoEngine::getBaseRect(TLKQuadrilateral& corners, int64_t uid, bool autoDetection) {
  TLKQuadrilateral found = TLKDefaultQuadrilateral;
  bool detected = false;
  if (autoDetection) {
    if (auto view = getGLViewOfUid(uid)) {
      detected = view->findRectInTex(found, true);
    } else {
      TLK_LOG(logger(), TLKLogLevelWarning, "error for glview = nil for uid:%lld while getBaseRect", uid);
    }
  }
  corners = fromRecord(transforms_.storeBaseRect(toRecord(found), detected, uid));
  return detected;
}

void TLKVideoEngine::setBaseRect(const TLKQuadrilateral& corners, int64_t uid) {
  transforms_.setBaseRect(toRecord(corners), uid);
}

void TLKVideoEngine::getPerspectiveRect(TLKQuadrilateral& corners, int64_t uid) const {
  const auto record = transforms_.transformOf(uid);
  if (!record) return;
  if (record->perspective) {
    corners = fromRecord(*record->perspective);
  } else if (record->base) {
    corners = fromRecord(*record->base);
  }
}

void TLKVideoEngine::setPerspectiveRect(const TLKQuadrilateral& corners, int64_t uid) {
  const auto base = transforms_.setPerspectiveRect(toRecord(corners), uid);
  if (!base) {
    TLK_LOG(logger(), TLKLogLevelWarning, "error for base rect not set while perspective transform");
    return;
  }
  applyPerspective(fromRecord(*base), corners, uid);
}

void TLKVideoEngine::autoPerspectiveTransform(int64_t uid) {
  const auto record = transforms_.transformOf(uid);
  if (!record || !record->base) {
    TLK_LOG(logger(), TLKLogLevelWarning, "error for base rect not set while perspective transform");
    return;
  }
  const TLKQuadrilateral base = fromRecord(*record->base);
  // A base without a real area has no shape to estimate.
  if (!isConvexQuadrilateral(base)) {
    TLK_LOG(logger(), TLKLogLevelWarning, "error for base rect not convex while perspective transform");
    return;
  }
  const TLKQuadrilateral target = automaticTarget(base);
  if (!transforms_.setPerspectiveRect(toRecord(target), uid)) return;  // cancelled meanwhile
  applyPerspective(base, target, uid);
}

void TLKVideoEngine::applyPerspective(const TLKQuadrilateral& base, const TLKQuadrilateral& target,
                                      int64_t uid) {
  const auto view = getGLViewOfUid(uid);
  if (!view) {
    TLK_LOG(logger(), TLKLogLevelWarning, "error for glview = nil for uid:%lld while perspective transform",
            uid);
    return;
  }
  const auto matrix = view->getPerspectiveMatrixOfBase(base, target);
  if (!matrix) {
    TLK_LOG(logger(), TLKLogLevelWarning,
            "error for perspective matrix = nil for uid:%lld while perspective transform", uid);
    return;
  }
  transforms_.setPerspectiveMatrix(*matrix, uid);
  transforms_.sendVideoTransformCommandUid(uid, "change");
}

}  // namespace tlk
