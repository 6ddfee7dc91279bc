#pragma once

#include <array>
#include <string>
#include <vector>

#include "Video/TLKVideoFrameContext.h"

namespace tlk {

// Content modes of a video view.
enum TLKVideoContentMode : int {
  TLKVideoContentModeStretch = 0,
  TLKVideoContentModeFit = 1,
  TLKVideoContentModeFill = 2,
  TLKVideoContentModeBoundedFill = 9999,
};

// Texture coordinates (s, t) of the four vertices, in vertex order: bottom-left, bottom-right,
// top-left, top-right. t = 0 is the picture's first row.
using TLKGLQuad = std::array<float, 8>;

// Fractions of the picture added on each side (negative: cropped), before any turning.
struct TLKGLMargins {
  double lx = 0;
  double ly = 0;
};

// Margins that show a picture of pw × ph (as shown) in a view of width/height ratio k.
// Any mode but stretch, fit and fill is the bounded fill, keeping at least `fitRatio` per cent.
TLKGLMargins contentMargins(int mode, int fitRatio, double k, double pw, double ph);

struct TLKGLTexCoordsInput {
  int width = 0;  // picture, pixels
  int height = 0;
  TLKVideoFrameContext frameContext;
  int deviceOrientation = 0;  // from the provider now, 0..6
  int lastOrientation = 1;
  bool isToupin = false;  // screen sharing: fit mode, landscape only
  double viewWidth = 0;   // bounds, points
  double viewHeight = 0;
  int interfaceOrientation = 1;
  int videoContentMode = TLKVideoContentModeBoundedFill;
  int videoContentFitRatio = 75;
  bool mirrorFrontCamera = true;
  bool mirrorHorizontal = false;
  bool mirrorVertical = false;
};

struct TLKGLTexCoords {
  TLKGLQuad texCoords{};
  int orientation = 1;  // the device orientation used; the view keeps it as its last one
  TLKGLMargins margins;
  std::vector<std::string> warnings;  // texts to log at warning level
};

// Where each vertex of the view samples the picture so that it appears upright for how it was
// captured and how the device and the user interface are turned now, in the content mode, with the
// camera's and the viewer's mirroring.
TLKGLTexCoords computeTexCoords(const TLKGLTexCoordsInput& in);

}  // namespace tlk
