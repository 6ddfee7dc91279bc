/*
 * Builds synthetic photos of a printed page with known corners. A page drawn with cairo is warped
 * by a homography onto four corners over a procedurally textured background, then blurred and
 * given noise. renderScene runs drawBackground, placePage, boxBlur passes and addNoise in that
 * order. One mt19937 seeded from the scene is shared by all of them, so a picture depends only on
 * its scene. flatPage caches both page orientations, and documentScenes lists ten fixed scenes at
 * 1280×720. toNV12 turns a picture into a full-range NV12 PixelBuffer, and correlation gives a
 * Pearson coefficient for comparing measured series.
 */
#include "Support/DocumentScenes.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "Platform/Codec/PixelBuffer.h"

namespace tlk::test {
namespace {

// Page sides in pixels; 594 / 420 ≈ 1.414, the √2 aspect of ISO A-series paper.
constexpr int kPageShort = 420;
constexpr int kPageLong = 594;

// 3×3 row-major perspective map.
struct Homography {
  // Row-major; m[6] and m[7] are the perspective terms and m[8] the scale.
  std::array<double, 9> m{};

  std::array<double, 2> apply(double x, double y) const {
    // Perspective divide; a point whose w is zero maps to infinity.
    const double w = m[6] * x + m[7] * y + m[8];
    return {(m[0] * x + m[1] * y + m[2]) / w, (m[3] * x + m[4] * y + m[5]) / w};
  }

  // Unit square (0,0) (1,0) (0,1) (1,1) onto corners TL, TR, BL, BR.
  static Homography fromUnitSquare(const std::array<double, 8>& c) {
    // The corners arrive as TL, TR, BL, BR, but are named going round the square, so x2, y2 is BR
    // and x3, y3 is BL.
    const double x0 = c[0], y0 = c[1], x1 = c[2], y1 = c[3], x3 = c[4], y3 = c[5], x2 = c[6], y2 = c[7];
    // sx and sy are zero for a parallelogram, since then TL + BR = TR + BL. g and h then come out
    // zero and the map is affine.
    const double sx = x0 - x1 + x2 - x3, sy = y0 - y1 + y2 - y3;
    const double dx1 = x1 - x2, dx2 = x3 - x2, dy1 = y1 - y2, dy2 = y3 - y2;
    const double det = dx1 * dy2 - dx2 * dy1;
    const double g = (sx * dy2 - dx2 * sy) / det, h = (dx1 * sy - sx * dy1) / det;
    // Maps (u, v) in the unit square to picture coordinates; (0, 0) lands on TL because the third
    // column is x0, y0.
    return {{x1 - x0 + g * x1, x3 - x0 + h * x3, x0, y1 - y0 + g * y1, y3 - y0 + h * y3, y0, g, h, 1}};
  }

  Homography inverse() const {
    const auto& a = m;
    Homography r;
    // The adjugate without division by the determinant. A homography is unaffected by scale
    // because apply divides by w, so this serves as the inverse.
    r.m = {a[4] * a[8] - a[5] * a[7], a[2] * a[7] - a[1] * a[8], a[1] * a[5] - a[2] * a[4],
           a[5] * a[6] - a[3] * a[8], a[0] * a[8] - a[2] * a[6], a[2] * a[3] - a[0] * a[5],
           a[3] * a[7] - a[4] * a[6], a[1] * a[6] - a[0] * a[7], a[0] * a[4] - a[1] * a[3]};
    return r;
  }
};

uint8_t clampByte(double v) {
  // Rounds, then clamps: -3.4 becomes 0 and 255.6 becomes 255.
  return uint8_t(std::clamp(std::lround(v), 0L, 255L));
}

// Cairo's RGB24 pixels (0x00RRGGBB words) into a picture.
RgbPicture fromSurface(cairo_surface_t* surface) {
  // Flushing makes cairo finish pending drawing before the raw pixels are read.
  cairo_surface_flush(surface);
  const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const uint8_t* data = cairo_image_surface_get_data(surface);
  RgbPicture out(w, h);
  for (int y = 0; y < h; ++y) {
    // Rows are addressed by stride, which can exceed width × 4.
    const auto* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * stride);
    for (int x = 0; x < w; ++x) {
      uint8_t* p = out.at(x, y);
      // RGB24 keeps each pixel as a native 32-bit word with the top byte unused, so shifting the
      // word gives red, green and blue on any byte order.
      p[0] = uint8_t(row[x] >> 16);
      p[1] = uint8_t(row[x] >> 8);
      p[2] = uint8_t(row[x]);
    }
  }
  return out;
}

void text(cairo_t* cr, double x, double y, double size, bool bold, const char* s) {
  // Cairo's simple font API resolves the family name to whatever font the system supplies.
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, s);
}

RgbPicture drawPage(int width, int height) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0.965, 0.965, 0.95);
  cairo_paint(cr);
  // The margin is 8.5% of the shorter side, 35.7 px for both orientations.
  const double margin = 0.085 * std::min(width, height);
  const double inner = width - 2 * margin;
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.15);
  text(cr, margin, margin + 30, 26, true, "Quarterly Report");
  cairo_rectangle(cr, margin, margin + 44, inner, 3);
  cairo_fill(cr);
  static const char* kLines[] = {
      "Sales grew in every region this quarter, led by", "the northern stores and the new online shop.",
      "Costs stayed flat while margins improved by two", "points; the outlook for next year remains good.",
      "Details of each region follow in the table below."};
  // Text positions are baselines; each body line is 19 px below the one before.
  double y = margin + 76;
  for (const char* line : kLines) {
    text(cr, margin, y, 12.5, false, line);
    y += 19;
  }
  // A table: header row shaded, ruled cells.
  const double tableTop = y + 8, rowHeight = 24, rows = 4, columns = 3;
  cairo_set_source_rgb(cr, 0.8, 0.83, 0.88);
  cairo_rectangle(cr, margin, tableTop, inner, rowHeight);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0.2, 0.2, 0.25);
  cairo_set_line_width(cr, 1.5);
  for (int r = 0; r <= rows; ++r) {
    cairo_move_to(cr, margin, tableTop + r * rowHeight);
    cairo_line_to(cr, margin + inner, tableTop + r * rowHeight);
  }
  for (int c = 0; c <= columns; ++c) {
    cairo_move_to(cr, margin + c * inner / columns, tableTop);
    cairo_line_to(cr, margin + c * inner / columns, tableTop + rows * rowHeight);
  }
  // A single stroke draws all the rules collected into the path.
  cairo_stroke(cr);
  static const char* kCells[] = {"Region", "Sales", "Growth", "North",  "4.2 M", "+12 %",
                                 "South",  "3.1 M", "+4 %",   "Online", "1.7 M", "+31 %"};
  for (int i = 0; i < 12; ++i) {
    // Header cells (the first three) are bold; text sits 8 px in from each cell's left edge and 17
    // px below its top.
    text(cr, margin + (i % 3) * inner / columns + 8, tableTop + (i / 3) * rowHeight + 17, 12, i < 3,
         kCells[i]);
  }
  // A chart block and its caption.
  const double chartTop = tableTop + rows * rowHeight + 22;
  // The chart takes the rest of the page less 30 px, with at least 40 px. For the portrait page
  // that is 594 - 35.7 - 332.7 - 30 ≈ 196 px. For the landscape page (height 420) the remainder is
  // negative, so the chart gets 40 px.
  const double chartHeight = std::max(40.0, height - margin - chartTop - 30);
  cairo_set_source_rgb(cr, 0.55, 0.62, 0.72);
  cairo_rectangle(cr, margin, chartTop, inner * 0.55, chartHeight);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0.85, 0.45, 0.2);
  for (int bar = 0; bar < 4; ++bar) {
    // Bars are 30%, 45%, 60% and 75% of the chart height, standing on its bottom edge.
    const double barHeight = chartHeight * (0.3 + 0.15 * bar);
    cairo_rectangle(cr, margin + 12 + bar * inner * 0.13, chartTop + chartHeight - barHeight, inner * 0.08,
                    barHeight);
  }
  // One fill paints all four bar rectangles.
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.15);
  text(cr, margin + inner * 0.6, chartTop + 16, 12, false, "Figure 1: sales");
  text(cr, margin + inner * 0.6, chartTop + 34, 12, false, "by quarter");
  text(cr, margin, height - margin + 10, 10, false, "Page 1 of 4");
  // The context is released before the pixels are copied out, and the surface is freed after the
  // copy.
  cairo_destroy(cr);
  RgbPicture page = fromSurface(surface);
  cairo_surface_destroy(surface);
  return page;
}

// Smooth random variation: values on a coarse grid, interpolated.
class SmoothNoise {
 public:
  // Two extra grid columns and rows let at() read ix + 1 at the last pixel. For width 1280 and
  // cell 5 the grid is 258 wide, and x = 1279 reads columns 255 and 256.
  SmoothNoise(int width, int height, int cell, std::mt19937& random) : cell_(cell) {
    columns_ = width / cell + 2;
    const int rows = height / cell + 2;
    std::uniform_real_distribution<double> value(-1, 1);
    grid_.resize(size_t(columns_) * rows);
    for (auto& v : grid_) v = value(random);
  }
  double at(int x, int y) const {
    // Bilinear interpolation between the four surrounding grid values, so results stay within [-1,
    // 1].
    const double gx = double(x) / cell_, gy = double(y) / cell_;
    const int ix = int(gx), iy = int(gy);
    const double fx = gx - ix, fy = gy - iy;
    auto g = [&](int cx, int cy) { return grid_[size_t(cy) * columns_ + cx]; };
    return (g(ix, iy) * (1 - fx) + g(ix + 1, iy) * fx) * (1 - fy) +
           (g(ix, iy + 1) * (1 - fx) + g(ix + 1, iy + 1) * fx) * fy;
  }

 private:
  int cell_;
  int columns_ = 0;
  std::vector<double> grid_;
};

void drawClutter(cairo_t* cr, std::mt19937& random) {
  // Positions lie within a 1280×720 frame with a 40 px border. They are drawn from the shared
  // generator, so they depend on the seed and on every draw made before.
  std::uniform_real_distribution<double> x(40, 1240), y(40, 680), turn(0, std::numbers::pi);
  for (int i = 0; i < 6; ++i) {  // coins
    // Radii cycle through 14, 18 and 22.
    cairo_arc(cr, x(random), y(random), 14 + i % 3 * 4, 0, 2 * std::numbers::pi);
    cairo_set_source_rgb(cr, 0.72, 0.6, 0.3);
    cairo_fill(cr);
  }
  for (int i = 0; i < 4; ++i) {  // sticky notes
    // save and restore keep each note's translation and rotation from carrying over to the next.
    cairo_save(cr);
    cairo_translate(cr, x(random), y(random));
    cairo_rotate(cr, turn(random));
    cairo_rectangle(cr, -30, -30, 60, 60);
    cairo_set_source_rgb(cr, 0.95, 0.88, 0.35);
    cairo_fill(cr);
    cairo_restore(cr);
  }
  // A pen lying on the desk.
  cairo_set_source_rgb(cr, 0.1, 0.15, 0.45);
  cairo_set_line_width(cr, 9);
  cairo_move_to(cr, 120, 610);
  cairo_line_to(cr, 330, 540);
  cairo_stroke(cr);
}

RgbPicture drawBackground(const DocumentScene& scene, std::mt19937& random) {
  const int w = scene.width, h = scene.height;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  uint8_t* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  // Both grids draw from random in this order before any other use. Reordering them, or adding
  // draws, would change every scene's background and noise.
  const SmoothNoise blotches(w, h, 64, random);
  const SmoothNoise fibres(w, h, 5, random);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + size_t(y) * stride);
    for (int x = 0; x < w; ++x) {
      double r = 0, g = 0, b = 0;
      switch (scene.background) {
        case SceneBackground::Wood: {
          const double grain =
              18 * std::sin(0.045 * y + 2.5 * std::sin(0.004 * x) + 0.8 * std::sin(0.013 * x)) +
              6 * fibres.at(x, y);
          r = 132 + grain, g = 88 + grain * 0.7, b = 52 + grain * 0.4;
          break;
        }
        case SceneBackground::DarkDesk: {
          const double v = 8 * blotches.at(x, y) + 4 * fibres.at(x, y);
          r = 58 + v, g = 60 + v, b = 66 + v;
          break;
        }
        case SceneBackground::Fabric: {
          // The weave alternates ±10 in 4 px squares.
          const double weave = ((x / 4 + y / 4) % 2 ? 10 : -10) + 6 * fibres.at(x, y);
          r = 80 + weave, g = 96 + weave, b = 128 + weave;
          break;
        }
        case SceneBackground::Gradient: {
          // t runs from 0 at the top-left to 1 at the bottom-right.
          const double t = (double(x) / w + double(y) / h) / 2;
          const double v = 14 * blotches.at(x, y);
          r = 40 + 110 * t + v, g = 40 + 100 * t + v, b = 48 + 72 * t + v;
          break;
        }
        case SceneBackground::Clutter: {
          const double v = 10 * blotches.at(x, y) + 3 * fibres.at(x, y);
          r = 112 + v, g = 108 + v, b = 100 + v;
          break;
        }
        case SceneBackground::Checks: {
          // Checks are 48 px squares.
          const bool dark = (x / 48 + y / 48) % 2;
          const double v = 5 * fibres.at(x, y);
          r = (dark ? 150 : 196) + v, g = (dark ? 110 : 176) + v, b = (dark ? 80 : 146) + v;
          break;
        }
      }
      // Each pixel is written directly as an RGB24 word, the layout fromSurface reads back.
      row[x] = uint32_t(clampByte(r)) << 16 | uint32_t(clampByte(g)) << 8 | clampByte(b);
    }
  }
  // After writing raw pixel data, cairo must be told before any drawing on the surface, such as
  // the clutter below.
  cairo_surface_mark_dirty(surface);
  if (scene.background == SceneBackground::Clutter) {
    cairo_t* cr = cairo_create(surface);
    drawClutter(cr, random);
    cairo_destroy(cr);
  }
  RgbPicture out = fromSurface(surface);
  cairo_surface_destroy(surface);
  return out;
}

// The page laid over the background by perspective, 2×2 samples per pixel for smooth edges.
void placePage(RgbPicture& picture, const RgbPicture& page, const std::array<double, 8>& corners) {
  // Inverted so each picture pixel maps back to page coordinates in the unit square.
  const Homography toPage = Homography::fromUnitSquare(corners).inverse();
  // The corners' bounding box, widened by 1 px and clipped to the picture, limits the loop to
  // pixels the page can touch.
  double minX = picture.width, minY = picture.height, maxX = 0, maxY = 0;
  for (int i = 0; i < 4; ++i) {
    minX = std::min(minX, corners[2 * i]), maxX = std::max(maxX, corners[2 * i]);
    minY = std::min(minY, corners[2 * i + 1]), maxY = std::max(maxY, corners[2 * i + 1]);
  }
  const int x0 = std::max(0, int(minX) - 1), x1 = std::min(picture.width - 1, int(maxX) + 1);
  const int y0 = std::max(0, int(minY) - 1), y1 = std::min(picture.height - 1, int(maxY) + 1);
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      double sum[3] = {0, 0, 0};
      uint8_t* out = picture.at(x, y);
      for (int sy = 0; sy < 2; ++sy) {
        for (int sx = 0; sx < 2; ++sx) {
          // Sub-samples at offsets 0.25 and 0.75 in each direction.
          const auto [u, v] = toPage.apply(x + 0.25 + 0.5 * sx, y + 0.25 + 0.5 * sy);
          // A sub-sample off the page keeps the background pixel, so edge pixels blend page and
          // background by coverage.
          if (u < 0 || u >= 1 || v < 0 || v >= 1) {
            for (int c = 0; c < 3; ++c) sum[c] += out[c];
            continue;
          }
          // Bilinear sample of the page.
          const double px = std::max(0.0, u * page.width - 0.5), py = std::max(0.0, v * page.height - 0.5);
          const int ix = std::min(int(px), page.width - 2), iy = std::min(int(py), page.height - 2);
          const double fx = std::min(1.0, px - ix), fy = std::min(1.0, py - iy);
          for (int c = 0; c < 3; ++c) {
            sum[c] += (page.at(ix, iy)[c] * (1 - fx) + page.at(ix + 1, iy)[c] * fx) * (1 - fy) +
                      (page.at(ix, iy + 1)[c] * (1 - fx) + page.at(ix + 1, iy + 1)[c] * fx) * fy;
          }
        }
      }
      for (int c = 0; c < 3; ++c) out[c] = clampByte(sum[c] / 4);
    }
  }
}

void boxBlur(RgbPicture& picture) {
  // The blur is separable: a horizontal pass into tmp, then a vertical pass back. The copy keeps
  // each pass reading unblurred values, and edge pixels repeat themselves as neighbours.
  RgbPicture tmp = picture;
  const int w = picture.width, h = picture.height;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) {
        tmp.at(x, y)[c] = uint8_t((picture.at(std::max(0, x - 1), y)[c] + picture.at(x, y)[c] +
                                   picture.at(std::min(w - 1, x + 1), y)[c] + 1) /
                                  3);
      }
    }
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) {
        picture.at(x, y)[c] = uint8_t(
            (tmp.at(x, std::max(0, y - 1))[c] + tmp.at(x, y)[c] + tmp.at(x, std::min(h - 1, y + 1))[c] + 1) /
            3);
      }
    }
  }
}

void addNoise(RgbPicture& picture, double sigma, std::mt19937& random) {
  std::normal_distribution<double> noise(0, sigma);
  // Noise is drawn independently for each byte of each channel, after any blur.
  for (auto& v : picture.rgb) v = clampByte(v + noise(random));
}

// Corners of a w×h page centred at (cx, cy) and turned by `degrees` clockwise.
std::array<double, 8> turnedPage(double cx, double cy, double w, double h, double degrees) {
  // Positive degrees turn clockwise on screen because image y points down.
  const double a = degrees * std::numbers::pi / 180, c = std::cos(a), s = std::sin(a);
  std::array<double, 8> out{};
  // Corners in the TL, TR, BL, BR order that fromUnitSquare expects.
  const double local[4][2] = {{-w / 2, -h / 2}, {w / 2, -h / 2}, {-w / 2, h / 2}, {w / 2, h / 2}};
  for (int i = 0; i < 4; ++i) {
    out[2 * i] = cx + local[i][0] * c - local[i][1] * s;
    out[2 * i + 1] = cy + local[i][0] * s + local[i][1] * c;
  }
  return out;
}

}  // namespace

const RgbPicture& flatPage(bool landscape) {
  // Function statics: both orientations are drawn on the first call and reused afterwards.
  static const RgbPicture portrait = drawPage(kPageShort, kPageLong);
  static const RgbPicture turned = drawPage(kPageLong, kPageShort);
  return landscape ? turned : portrait;
}

RgbPicture renderScene(const DocumentScene& scene) {
  // The same seed always gives the same picture.
  std::mt19937 random(scene.seed);
  RgbPicture picture = drawBackground(scene, random);
  placePage(picture, flatPage(scene.landscapePage), scene.corners);
  // With blurPasses of 0 the page stays sharp.
  for (int i = 0; i < scene.blurPasses; ++i) boxBlur(picture);
  addNoise(picture, scene.noiseSigma, random);
  return picture;
}

std::shared_ptr<codec::PixelBuffer> toNV12(const RgbPicture& in) {
  // NV12 holds a full-resolution luma plane and a half-resolution plane of interleaved Cb, Cr
  // pairs.
  auto picture = codec::PixelBuffer::create(in.width, in.height, codec::PixelFormat::NV12FullRange);
  for (int y = 0; y < in.height; ++y) {
    uint8_t* luma = picture->baseAddressOfPlane(0) + size_t(y) * picture->bytesPerRowOfPlane(0);
    for (int x = 0; x < in.width; ++x) luma[x] = clampByte(in.luma(x, y));
  }
  for (int cy = 0; cy < picture->heightOfPlane(1); ++cy) {
    uint8_t* chroma = picture->baseAddressOfPlane(1) + size_t(cy) * picture->bytesPerRowOfPlane(1);
    for (int cx = 0; cx < picture->widthOfPlane(1); ++cx) {
      double r = 0, g = 0, b = 0;
      int n = 0;
      // Averages up to a 2×2 block; at an odd right or bottom edge fewer pixels count, and n
      // records how many.
      for (int y = 2 * cy; y < std::min(2 * cy + 2, in.height); ++y) {
        for (int x = 2 * cx; x < std::min(2 * cx + 2, in.width); ++x, ++n) {
          r += in.at(x, y)[0], g += in.at(x, y)[1], b += in.at(x, y)[2];
        }
      }
      r /= n, g /= n, b /= n;
      // Full-range BT.601 conversion of the block average: Cb first, then Cr, centred on 128.
      chroma[2 * cx] = clampByte(128 - 0.168736 * r - 0.331264 * g + 0.5 * b);
      chroma[2 * cx + 1] = clampByte(128 + 0.5 * r - 0.418688 * g - 0.081312 * b);
    }
  }
  return picture;
}

const std::vector<DocumentScene>& documentScenes() {
  static const std::vector<DocumentScene> scenes = [] {
    std::vector<DocumentScene> s;
    auto add = [&](std::string name, std::array<double, 8> corners, SceneBackground background,
                   bool landscape, double noise, int blur) {
      s.push_back(
          {std::move(name), 1280, 720, corners, background, landscape, noise, blur, uint32_t(s.size() + 7)});
    };
    // Corners are given as TL, TR, BL, BR in picture pixels.
    add("nearly flat on wood", {480, 110, 800, 116, 462, 612, 818, 604}, SceneBackground::Wood, false, 4, 1);
    add("top tilted away on a dark desk", {530, 140, 750, 140, 420, 640, 860, 640}, SceneBackground::DarkDesk,
        false, 5, 1);
    add("turned 12 degrees on fabric", turnedPage(640, 370, 330, 466, 12), SceneBackground::Fabric, false, 4,
        1);
    add("turned -8 degrees on a gradient", turnedPage(620, 350, 360, 509, -8), SceneBackground::Gradient,
        false, 4, 1);
    add("seen from the left on wood", {440, 100, 820, 170, 440, 650, 820, 570}, SceneBackground::Wood, false,
        4, 1);
    add("small and far among clutter", {560, 240, 730, 246, 548, 482, 742, 474}, SceneBackground::Clutter,
        false, 4, 1);
    add("close, filling the height", {420, 24, 870, 36, 396, 700, 894, 688}, SceneBackground::DarkDesk, false,
        4, 1);
    // The only scene that uses the landscape page.
    add("a screen seen from the right on fabric", {300, 170, 960, 130, 310, 560, 980, 600},
        SceneBackground::Fabric, true, 4, 1);
    add("steep angle on a checked cloth", {540, 160, 760, 160, 380, 660, 920, 660}, SceneBackground::Checks,
        false, 4, 1);
    // The harshest scene: noise sigma 9 and three blur passes.
    add("noisy and blurred on a gradient", {500, 90, 800, 110, 470, 620, 820, 600}, SceneBackground::Gradient,
        false, 9, 3);
    return s;
  }();
  return scenes;
}

double correlation(const std::vector<double>& a, const std::vector<double>& b) {
  // Only the common prefix is compared. Empty input or a constant series makes the result 0/0,
  // i.e. NaN.
  const size_t n = std::min(a.size(), b.size());
  double ma = 0, mb = 0;
  for (size_t i = 0; i < n; ++i) ma += a[i], mb += b[i];
  ma /= double(n), mb /= double(n);
  double sab = 0, saa = 0, sbb = 0;
  for (size_t i = 0; i < n; ++i) {
    sab += (a[i] - ma) * (b[i] - mb);
    saa += (a[i] - ma) * (a[i] - ma);
    sbb += (b[i] - mb) * (b[i] - mb);
  }
  return sab / std::sqrt(saa * sbb);
}

}  // namespace tlk::test
