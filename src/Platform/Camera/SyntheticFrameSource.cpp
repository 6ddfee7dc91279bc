/*
 * Draws each test picture in NV12. Luma comes from the product of a horizontal and a vertical
 * wave, a bright disc, a per-pixel texture and an optional full-white flash, and chroma from the
 * same waves. The frame stamp is written over the top band last.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "Platform/Camera/FrameSource.h"
#include "Platform/Camera/FrameStamp.h"

namespace tlk::camera {

std::shared_ptr<codec::PixelBuffer> SyntheticFrameSource::frame(int64_t frameNumber, Dimensions size,
                                                                int64_t captureWallMs) {
  auto picture = codec::PixelBuffer::create(size.width, size.height, codec::PixelFormat::NV12FullRange);
  if (!picture) return nullptr;
  const int w = size.width, h = size.height;
  // The motion repeats every 100000 frames.
  const double f = double(frameNumber % 100000);
  // Motion in proportion to the picture, so every size sees the same scene.
  std::vector<double> waveX(static_cast<size_t>(w)), waveY(static_cast<size_t>(h));
  for (int x = 0; x < w; ++x) waveX[size_t(x)] = std::sin((x * 640.0 / w + 3.0 * f) / 17.0);
  for (int y = 0; y < h; ++y) waveY[size_t(y)] = std::cos((y * 480.0 / h - 2.0 * f) / 13.0);
  const double discX = w * (0.5 + 0.35 * std::sin(f / 20.0));
  const double discY = h * (0.6 + 0.3 * std::cos(f / 25.0));
  // The disc's radius is an eighth of the shorter side, compared squared to avoid a square root
  // per pixel.
  const double radius2 = std::pow(std::min(w, h) / 8.0, 2);
  const bool flash = isFlash(captureWallMs);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = picture->baseAddressOfPlane(0) + size_t(y) * picture->bytesPerRowOfPlane(0);
    const double dy2 = (y - discY) * (y - discY);
    for (int x = 0; x < w; ++x) {
      int v = int(128 + 50 * waveX[size_t(x)] * waveY[size_t(y)]);
      if ((x - discX) * (x - discX) + dy2 < radius2) v = 225;
      // Adds a value from -6 to +6 that depends on x, y and the frame number, giving the fine
      // texture that changes every frame.
      v += int((uint32_t(x) * 7919u + uint32_t(y) * 104729u + uint32_t(frameNumber) * 31u) % 13u) - 6;
      row[x] = uint8_t(std::clamp(v, 0, 255));
    }
    if (flash) std::fill(row, row + w, uint8_t(235));
  }
  for (int y = 0; y < picture->heightOfPlane(1); ++y) {
    uint8_t* row = picture->baseAddressOfPlane(1) + size_t(y) * picture->bytesPerRowOfPlane(1);
    for (int x = 0; x < picture->widthOfPlane(1); ++x) {
      // Each chroma pair takes the waves at the even luma column and row it covers, clamped to the
      // last one.
      row[2 * x] = uint8_t(128 + 40 * waveX[size_t(std::min(2 * x, w - 1))]);
      row[2 * x + 1] = uint8_t(128 + 40 * waveY[size_t(std::min(2 * y, h - 1))]);
    }
  }
  // Stamped last, so the stamp overwrites a flash inside the band and a flash picture stays white
  // only below it.
  writeFrameStamp(*picture, {uint32_t(frameNumber), uint32_t(captureWallMs)});
  return picture;
}

}  // namespace tlk::camera
