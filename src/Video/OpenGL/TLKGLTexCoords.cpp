#include "Video/OpenGL/TLKGLTexCoords.h"

#include <cmath>
#include <utility>

namespace tlk {
namespace {

struct Corner {
  double s, t;
};
// Bottom-left, bottom-right, top-left, top-right.
using Corners = std::array<Corner, 4>;
enum { BL, BR, TL, TR };

double g(double x, double y) {
  return (std::trunc(x) - y) * 0.5 / y;
}

void mirrorHorizontally(Corners& q) {
  std::swap(q[BL], q[BR]);
  std::swap(q[TL], q[TR]);
}

void mirrorVertically(Corners& q) {
  std::swap(q[BL], q[TL]);
  std::swap(q[BR], q[TR]);
}

void turnHalf(Corners& q) {
  mirrorHorizontally(q);
  mirrorVertically(q);
}

void rotateRight(Corners& q) {
  q = {q[TL], q[BL], q[TR], q[BR]};
}

void rotateLeft(Corners& q) {
  q = {q[BR], q[TR], q[BL], q[TL]};
}

// Code of a device orientation as used for turning: portrait 0, landscape left 1, landscape right 2,
// upside down 3. The frame context's field holds the orientation at capture in place (0, 8, 16, 24).
int captureCode(int deviceField) {
  static constexpr int kCodes[] = {0, 3, 1, 2};
  return kCodes[(deviceField >> 3) & 3];
}

// Our own pictures come from a portrait capture connection. A peer may turn its connection; its
// picture is then the portrait-connection picture turned by what that orientation needs to be
// upright, which differs by half a turn between the cameras for the landscape ones. Maps a
// coordinate of the portrait-connection picture to the same point of the picture as received.
Corner toReceivedPicture(Corner c, int cameraField, bool frontCamera) {
  enum { None, Clockwise, CounterClockwise, Half } turn = None;
  switch (cameraField) {
    case 32:
      turn = Half;
      break;
    case 64:
      turn = frontCamera ? CounterClockwise : Clockwise;
      break;
    case 96:
      turn = frontCamera ? Clockwise : CounterClockwise;
      break;
    default:
      break;
  }
  switch (turn) {
    case Clockwise:
      return {1 - c.t, c.s};
    case CounterClockwise:
      return {c.t, 1 - c.s};
    case Half:
      return {1 - c.s, 1 - c.t};
    case None:
      break;
  }
  return c;
}

}  // namespace

TLKGLMargins contentMargins(int mode, int fitRatio, double k, double pw, double ph) {
  TLKGLMargins m;
  if (!(k > 0) || !std::isfinite(k) || !(pw > 0) || !(ph > 0)) return m;
  const bool wider = k >= pw / ph;
  switch (mode) {
    case TLKVideoContentModeStretch:
      break;
    case TLKVideoContentModeFit:
      if (wider) {
        m.lx = g(k * ph, pw);
      } else {
        m.ly = g(pw / k, ph);
      }
      break;
    case TLKVideoContentModeFill:
      if (wider) {
        m.ly = g(pw / k, ph);
      } else {
        m.lx = g(k * ph, pw);
      }
      break;
    default: {
      const double limit = -(100 - fitRatio) / 200.0;
      if (wider) {
        m.ly = g(pw / k, ph);
        if (m.ly < limit) {
          m.ly = limit;
          m.lx = (k * (2 * limit * ph + ph) - pw) * 0.5 / pw;
        }
      } else {
        m.lx = g(k * ph, pw);
        if (m.lx < limit) {
          m.lx = limit;
          m.ly = ((2 * limit * pw + pw) / k - ph) * 0.5 / ph;
        }
      }
      break;
    }
  }
  return m;
}

TLKGLTexCoords computeTexCoords(const TLKGLTexCoordsInput& in) {
  TLKGLTexCoords out;
  const TLKVideoFrameContext& context = in.frameContext;
  const bool front = context.isFrontCamera();

  // 1. The device orientation now; a screen-sharing view only follows landscape.
  const int reported = in.deviceOrientation;
  const bool usable = in.isToupin ? (reported == 3 || reported == 4) : (reported >= 1 && reported <= 4);
  const int t = usable ? reported : in.lastOrientation;
  out.orientation = t;
  const bool landscapeNow = t == 3 || t == 4;

  // 2. Sizes of the portrait-connection picture, then as turned by the capture connection.
  double w = in.width;
  double h = in.height;
  if (context.cameraOrientation() != 64 && context.cameraOrientation() != 96) std::swap(w, h);

  // 3. How the picture was captured and how it is shown.
  const int v = captureCode(context.deviceOrientation());
  int d = 0;
  switch (t) {
    case 1:
      d = 0;
      break;
    case 3:
      d = 1;
      break;
    case 4:
      d = 2;
      break;
    case 2:
      d = 3;
      break;
    default:
      out.warnings.push_back("error device orient");
      break;
  }
  const int ui = in.interfaceOrientation;
  if (ui < 1 || ui > 4) out.warnings.push_back("error ui orient");

  // 4. The picture as shown and the view's ratio, both in the device's portrait frame.
  const double pw = (v == 0 || v == 3) ? h : w;
  const double ph = (v == 0 || v == 3) ? w : h;
  double bw = in.viewWidth;
  double bh = in.viewHeight;
  if (landscapeNow) std::swap(bw, bh);
  const double k = (ui == 1 || ui == 2) ? bw / bh : bh / bw;

  // 5. Bars and crops.
  int mode = in.isToupin ? int(TLKVideoContentModeFit) : in.videoContentMode;
  if (mode != TLKVideoContentModeStretch && mode != TLKVideoContentModeFit &&
      mode != TLKVideoContentModeFill && mode != TLKVideoContentModeBoundedFill) {
    out.warnings.push_back("glview: unsupported video content mode, using default custom mode");
    mode = TLKVideoContentModeBoundedFill;
  }
  out.margins = contentMargins(mode, in.videoContentFitRatio, k, pw, ph);

  // 6. Turning from capture to display.
  const bool quarter = v == 1 || v == 2;
  const double cx = quarter ? out.margins.ly : out.margins.lx;
  const double cy = quarter ? out.margins.lx : out.margins.ly;
  const double O = -cx, N = 1 + cx, Q = -cy, P = 1 + cy;
  const int r = v ^ d;
  Corners q;
  switch (r) {
    case 0:
      q = {{{O, P}, {N, P}, {O, Q}, {N, Q}}};
      break;
    case 1:
      q = {{{N, P}, {N, Q}, {O, P}, {O, Q}}};
      break;
    case 2:
      q = {{{O, Q}, {O, P}, {N, Q}, {N, P}}};
      break;
    default:
      q = {{{N, Q}, {O, Q}, {N, P}, {O, P}}};
      break;
  }

  // 7. The cameras' mirroring.
  if (context.forLocalPreview()) {
    if (front) {
      if (in.mirrorFrontCamera) {
        mirrorHorizontally(q);
      } else if (landscapeNow) {
        turnHalf(q);
      }
    }
  } else {
    if (context.isMirrored()) {
      if (v == d || r == 3) {
        mirrorHorizontally(q);
      } else {
        mirrorVertically(q);
      }
    }
    if (quarter && ((front && landscapeNow) || (!front && !landscapeNow))) turnHalf(q);
  }

  // 8. The user interface's turn.
  if (ui == 4) {
    rotateLeft(q);
  } else if (ui == 3) {
    rotateRight(q);
  } else if (ui == 2) {
    rotateRight(q);
    rotateRight(q);
  }

  // 9. The viewer's own mirroring.
  if (in.mirrorHorizontal) mirrorHorizontally(q);
  if (in.mirrorVertical) mirrorVertically(q);

  for (size_t i = 0; i < 4; ++i) {
    const Corner c = toReceivedPicture(q[i], context.cameraOrientation(), front);
    out.texCoords[2 * i] = float(c.s);
    out.texCoords[2 * i + 1] = float(c.t);
  }
  return out;
}

}  // namespace tlk
