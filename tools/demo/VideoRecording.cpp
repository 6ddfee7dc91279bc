/*
 * Records the video side of a lab call. The constructor makes every member show every other member
 * and opens one strip per member. The caller then calls addStripFrame several times a virtual
 * second and endOfSecond once a second; endOfSecond takes thumbnails at three moments and advances
 * how far seconds() reports. seconds() reads the pictures each member was handed and groups them
 * by second, counting from the wall time at construction.
 */
#include "VideoRecording.h"

#include <cairo.h>

#include "Platform/GL/GLView.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/ImageCodec.h"
#include "Video/OpenGL/TLKGLView.h"

namespace tlk::demo {

namespace {

// Half the view's size: enough to see what was shown, small enough for a page of many.
std::vector<uint8_t> thumbnailPng(const gl::RGBAPixels& pixels) {
  // Takes every second pixel in each direction, so a 320×240 view gives 160×120, and never less
  // than 1×1.
  const int width = std::max(1, pixels.width / 2), height = std::max(1, pixels.height / 2);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  // The surface is flushed before its data is written directly and marked dirty afterwards, as
  // Cairo requires around direct pixel access.
  cairo_surface_flush(surface);
  uint8_t* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + size_t(y) * size_t(stride));
    for (int x = 0; x < width; ++x) {
      const uint32_t rgba = pixels.at(2 * x, 2 * y);
      // Drops the alpha byte by shifting the red, green and blue bytes down, then sets full alpha,
      // giving Cairo's ARGB32 layout.
      row[x] = 0xFF000000u | (rgba >> 8);
    }
  }
  cairo_surface_mark_dirty(surface);
  auto image = ui::Image::adopt(surface, 1);
  auto png = image ? ui::encodePNG(*image) : std::nullopt;
  // Empty when no image or no PNG results.
  return png ? *png : std::vector<uint8_t>{};
}

// The seconds at which thumbnails are taken: a third in, two thirds in and the end.
bool isThumbnailSecond(int second, int seconds) {
  // Rounds up: with 10 seconds these are 4, 7 and 10. With 1 second all three are second 1, so
  // there is one set of thumbnails.
  return second == (seconds + 2) / 3 || second == (2 * seconds + 2) / 3 || second == seconds;
}

}  // namespace

VideoRecording::VideoRecording(lab::AudioLab& lab, const std::filesystem::path& out, int seconds)
    : lab_(lab), video_(lab), seconds_(seconds), startMs_(lab.world().runtime().clock().wallMs()) {
  video_.showEveryone(kViewWidth, kViewHeight);
  video_.startMeasuring();
  // Each strip has a column for every member except its owner.
  const int others = int(lab_.members().size()) - 1;
  for (const auto& member : lab_.members()) {
    strips_[member->uid()] =
        std::make_unique<VideoStrip>(out / ("seen-by-" + std::to_string(member->uid()) + ".y4m"), kViewWidth,
                                     kViewHeight, others, kStripFramesPerSecond);
  }
}

VideoRecording::~VideoRecording() = default;

void VideoRecording::addStripFrame() {
  for (const auto& member : lab_.members()) {
    std::vector<gl::RGBAPixels> views;
    for (const auto& other : lab_.members()) {
      if (other == member) continue;
      auto view = video_.view(member->uid(), other->uid());
      // Columns follow member order and skip the owner. A missing view still takes its column, so
      // columns keep their places from frame to frame.
      views.push_back(view ? view->snapshot() : gl::RGBAPixels{});
    }
    strips_.at(member->uid())->addFrame(views);
  }
}

void VideoRecording::endOfSecond(int second) {
  // Set before the thumbnail filter so that seconds() covers every finished second.
  secondsDone_ = second;
  if (!isThumbnailSecond(second, seconds_)) return;
  for (const auto& watcher : lab_.members()) {
    for (const auto& shown : lab_.members()) {
      if (shown == watcher) continue;
      auto view = video_.view(watcher->uid(), shown->uid());
      if (!view) continue;
      const auto pixels = view->snapshot();
      // A view with no picture yet gives no thumbnail.
      if (pixels.empty()) continue;
      thumbnails_.push_back({second, watcher->uid(), shown->uid(), thumbnailPng(pixels)});
    }
  }
}

std::map<int64_t, std::map<int64_t, std::vector<VideoSecond>>> VideoRecording::seconds() const {
  std::map<int64_t, std::map<int64_t, std::vector<VideoSecond>>> all;
  for (const auto& watcher : lab_.members()) {
    for (const auto& sender : lab_.members()) {
      if (sender == watcher) continue;
      const auto pictures = video_.watcher(watcher->uid()).picturesFrom(sender->uid());
      std::map<int, VideoSecond> bySecond;
      std::map<int, double> offsetSum;
      int64_t lastShownMs = -1;
      for (const auto& p : pictures) {
        // Pictures shown before construction are ignored.
        if (p.shownMs < startMs_) continue;
        // Second 1 is the first second after the start.
        const int second = int((p.shownMs - startMs_) / 1000) + 1;
        VideoSecond& s = bySecond[second];
        s.second = second;
        s.framesPerSecond += 1;
        offsetSum[second] += p.avOffsetMs;
        // A freeze is a gap longer than kFreezeGapMs since the previous picture. It is counted in
        // the later picture's second, even across a second boundary.
        if (lastShownMs >= 0 && p.shownMs - lastShownMs > lab::VideoStats::kFreezeGapMs) ++s.freezes;
        lastShownMs = p.shownMs;
      }
      auto& series = all[watcher->uid()][sender->uid()];
      // Seconds with no pictures still appear, with zero frames. Pictures after secondsDone_ are
      // left out.
      for (int second = 1; second <= secondsDone_; ++second) {
        VideoSecond s = bySecond.count(second) ? bySecond[second] : VideoSecond{.second = second};
        s.hasLipSync = s.framesPerSecond > 0;
        // The mean offset of that second's pictures: offsets 10, 20 and 30 give 20.
        s.lipSyncMs = s.hasLipSync ? offsetSum[second] / s.framesPerSecond : 0;
        series.push_back(s);
      }
    }
  }
  return all;
}

}  // namespace tlk::demo
