#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tlk::codec {
class PixelBuffer;
}

namespace tlk::test {

// An 8-bit RGB picture in memory, rows top to bottom.
struct RgbPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;

  RgbPicture() = default;
  RgbPicture(int w, int h) : width(w), height(h), rgb(size_t(w) * h * 3) {}
  uint8_t* at(int x, int y) { return &rgb[(size_t(y) * width + x) * 3]; }
  const uint8_t* at(int x, int y) const { return &rgb[(size_t(y) * width + x) * 3]; }
  double luma(int x, int y) const {
    const uint8_t* p = at(x, y);
    return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
  }
};

// What a sheet of paper lies on.
enum class SceneBackground { Wood, DarkDesk, Fabric, Gradient, Clutter, Checks };

// A printed page filmed at an angle: where its corners land in the picture and what blurs and
// disturbs the picture.
struct DocumentScene {
  std::string name;
  int width = 1280;  // picture, pixels
  int height = 720;
  // Page corners in picture pixels: top-left, top-right, bottom-left, bottom-right (x, y each).
  std::array<double, 8> corners{};
  SceneBackground background = SceneBackground::Wood;
  bool landscapePage = false;  // a screen or a page turned on its side
  double noiseSigma = 4;       // grey levels of sensor noise
  int blurPasses = 1;          // 3-pixel box blurs, for the lens
  uint32_t seed = 1;
};

// The flat page as printed: white paper with a title, ruled text, a table and a picture block.
// Portrait 420×594 pixels (A4 shape), or turned on its side.
const RgbPicture& flatPage(bool landscape);

// The scene as the camera sees it.
RgbPicture renderScene(const DocumentScene& scene);

// Full-range NV12, as the camera delivers pictures.
std::shared_ptr<codec::PixelBuffer> toNV12(const RgbPicture& picture);

// Ten 1280×720 scenes: tilted, turned, near and far pages on textured backgrounds, with noise and
// blur.
const std::vector<DocumentScene>& documentScenes();

// Pearson correlation of two equally long sample lists.
double correlation(const std::vector<double>& a, const std::vector<double>& b);

}  // namespace tlk::test
