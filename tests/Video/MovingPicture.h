#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/Codec/PixelBuffer.h"

namespace tlk::test {

// A synthetic camera picture, NV12 full range: a drifting wave pattern, a moving bright disc and a
// fine texture that changes every frame, so that the encoder has real work at any bit rate.
inline std::shared_ptr<codec::PixelBuffer> makeMovingPicture(int width, int height, int frame) {
  auto picture = codec::PixelBuffer::create(width, height, codec::PixelFormat::NV12FullRange);
  std::vector<double> waveX(static_cast<size_t>(width)), waveY(static_cast<size_t>(height));
  for (int x = 0; x < width; ++x) waveX[size_t(x)] = std::sin((x + 3.0 * frame) / 17.0);
  for (int y = 0; y < height; ++y) waveY[size_t(y)] = std::cos((y - 2.0 * frame) / 13.0);
  const double discX = width * (0.5 + 0.35 * std::sin(frame / 20.0));
  const double discY = height * (0.5 + 0.35 * std::cos(frame / 25.0));
  const double radius2 = std::pow(std::min(width, height) / 8.0, 2);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = picture->baseAddressOfPlane(0) + size_t(y) * picture->bytesPerRowOfPlane(0);
    for (int x = 0; x < width; ++x) {
      double v = 128 + 50 * waveX[size_t(x)] * waveY[size_t(y)];
      if ((x - discX) * (x - discX) + (y - discY) * (y - discY) < radius2) v = 225;
      v += double((x * 7919 + y * 104729 + frame * 31) % 13) - 6;
      row[x] = uint8_t(std::clamp(v, 0.0, 255.0));
    }
  }
  for (int y = 0; y < picture->heightOfPlane(1); ++y) {
    uint8_t* row = picture->baseAddressOfPlane(1) + size_t(y) * picture->bytesPerRowOfPlane(1);
    for (int x = 0; x < picture->widthOfPlane(1); ++x) {
      row[2 * x] = uint8_t(128 + 40 * waveX[size_t(std::min(2 * x, width - 1))]);
      row[2 * x + 1] = uint8_t(128 + 40 * waveY[size_t(std::min(2 * y, height - 1))]);
    }
  }
  return picture;
}

// Peak signal-to-noise ratio of the luma planes, in dB; the pictures must be the same size.
inline double lumaPsnr(const codec::PixelBuffer& a, const codec::PixelBuffer& b) {
  double sum = 0;
  for (int y = 0; y < a.height(); ++y) {
    const uint8_t* ra = a.baseAddressOfPlane(0) + size_t(y) * a.bytesPerRowOfPlane(0);
    const uint8_t* rb = b.baseAddressOfPlane(0) + size_t(y) * b.bytesPerRowOfPlane(0);
    for (int x = 0; x < a.width(); ++x) {
      const double d = double(ra[x]) - double(rb[x]);
      sum += d * d;
    }
  }
  const double mse = sum / (double(a.width()) * a.height());
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace tlk::test
