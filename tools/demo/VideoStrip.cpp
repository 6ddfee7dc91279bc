/*
 * Writes a Y4M video of 4:2:0 frames, one frame per addFrame call, with the views placed side by
 * side.
 */
#include "VideoStrip.h"

#include <algorithm>

#include "Platform/GL/GLView.h"

namespace tlk::demo {

// View sizes are rounded down to even numbers, since each chroma sample covers 2×2 pixels; 321
// becomes 320.
VideoStrip::VideoStrip(std::filesystem::path path, int viewWidth, int viewHeight, int views,
                       int framesPerSecond)
    : path_(std::move(path)),
      viewWidth_(viewWidth & ~1),
      viewHeight_(viewHeight & ~1),
      width_(viewWidth_ * std::max(1, views)),
      height_(viewHeight_),
      file_(std::fopen(path_.c_str(), "wb")) {
  // The header is written once. If the file did not open, nothing is ever written.
  if (file_)
    std::fprintf(file_, "YUV4MPEG2 W%d H%d F%d:1 Ip A1:1 C420jpeg\n", width_, height_, framesPerSecond);
}

VideoStrip::~VideoStrip() {
  if (file_) std::fclose(file_);
}

void VideoStrip::addFrame(const std::vector<gl::RGBAPixels>& views) {
  if (!file_) return;
  // Each frame starts black, with Y at 0 and neutral chroma at 128, so an empty or smaller view
  // leaves black.
  y_.assign(size_t(width_) * size_t(height_), 0);
  u_.assign(y_.size() / 4, 128);
  v_.assign(y_.size() / 4, 128);
  for (size_t k = 0; k < views.size(); ++k) {
    const gl::RGBAPixels& pixels = views[k];
    for (int y = 0; y < viewHeight_ && y < pixels.height; ++y) {
      for (int x = 0; x < viewWidth_ && x < pixels.width; ++x) {
        const uint32_t rgba = pixels.at(x, y);
        const double r = rgba >> 24, g = (rgba >> 16) & 0xff, b = (rgba >> 8) & 0xff;
        const int px = int(k) * viewWidth_ + x;
        // Full-range BT.601, as the 'C420jpeg' header says.
        y_[size_t(y) * size_t(width_) + size_t(px)] =
            uint8_t(std::clamp(0.299 * r + 0.587 * g + 0.114 * b, 0.0, 255.0));
        // Chroma is taken from the top-left pixel of each 2×2 block, not averaged.
        if (x % 2 == 0 && y % 2 == 0) {
          const size_t c = size_t(y / 2) * size_t(width_ / 2) + size_t(px / 2);
          u_[c] = uint8_t(std::clamp(128 - 0.168736 * r - 0.331264 * g + 0.5 * b, 0.0, 255.0));
          v_[c] = uint8_t(std::clamp(128 + 0.5 * r - 0.418688 * g - 0.081312 * b, 0.0, 255.0));
        }
      }
    }
  }
  // A Y4M frame is a marker line followed by the Y, U and V planes in that order.
  std::fputs("FRAME\n", file_);
  std::fwrite(y_.data(), 1, y_.size(), file_);
  std::fwrite(u_.data(), 1, u_.size(), file_);
  std::fwrite(v_.data(), 1, v_.size(), file_);
}

}  // namespace tlk::demo
