#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

namespace tlk::gl {
struct RGBAPixels;
}

namespace tlk::demo {

// What one member's screen showed, as a Y4M video: each frame puts the member's views side by side.
class VideoStrip {
 public:
  VideoStrip(std::filesystem::path path, int viewWidth, int viewHeight, int views, int framesPerSecond);
  ~VideoStrip();
  VideoStrip(const VideoStrip&) = delete;
  VideoStrip& operator=(const VideoStrip&) = delete;

  bool isOpen() const { return file_ != nullptr; }
  // One frame: the views' pixels left to right (an empty one stays black).
  void addFrame(const std::vector<gl::RGBAPixels>& views);
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  int viewWidth_, viewHeight_, width_, height_;
  std::FILE* file_ = nullptr;
  std::vector<uint8_t> y_, u_, v_;
};

}  // namespace tlk::demo
