// Between what the user sees in the view and the picture itself, for perspective correction.
#include "External/OpenCVWrapper.h"
#include "Transport/TLKLog.h"
#include "Video/OpenGL/TLKGLView.h"
#include "Video/OpenGL/TLKGLViewTexMapping.h"

namespace tlk {
namespace {

void logUnusable(TLKLogger& logger, const TLKGLViewTexMapping& mapping) {
  TLK_LOG(logger, TLKLogLevelWarning, "error ti0:%d ti1:%d", mapping.quadrantTopLeft(),
          mapping.quadrantTopRight());
}

}  // namespace

bool TLKGLView::findRectInTex(TLKQuadrilateral& corners, bool colorEnabled) {
  if (!imageBuffer_) return false;
  TLKQuadrilateral found{};
  if (!OpenCVWrapper::findRectInPixelBuffer(*imageBuffer_, found, colorEnabled, &env_.logger)) return false;
  // Picture coordinates are texture coordinates.
  const TLKGLViewTexMapping mapping(texCoords_);
  if (!mapping.isUsable()) {
    logUnusable(env_.logger, mapping);
    return false;
  }
  corners = mapping.toView(found);
  return true;
}

std::optional<std::array<float, 9>> TLKGLView::getPerspectiveMatrixOfBase(const TLKQuadrilateral& base,
                                                                          const TLKQuadrilateral& to) {
  const TLKGLViewTexMapping mapping(texCoords_);
  if (!mapping.isUsable()) {
    logUnusable(env_.logger, mapping);
    return std::nullopt;
  }
  // In texture coordinates the map is the same for every view of the picture, however it is
  // turned, mirrored or cropped there: the shader looks each shown coordinate up through it.
  return OpenCVWrapper::getPerspectiveMatrixFromSrc(mapping.toTexture(base), mapping.toTexture(to));
}

}  // namespace tlk
