#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CallSeries.h"
#include "VideoLab.h"
#include "VideoStrip.h"

namespace tlk::demo {

// A snapshot of one member's view of another, as PNG.
struct Thumbnail {
  int second = 0;
  int64_t watcher = 0, shown = 0;
  std::vector<uint8_t> png;
};

// The video side of a lab call: every member shows every other member; what each member's views
// showed goes to a Y4M strip, a few moments to thumbnails, and the pictures each application was
// handed to per-second figures.
class VideoRecording {
 public:
  static constexpr int kViewWidth = 320, kViewHeight = 240;
  static constexpr int kStripFramesPerSecond = 10;

  VideoRecording(lab::AudioLab& lab, const std::filesystem::path& out, int seconds);
  ~VideoRecording();

  // Called kStripFramesPerSecond times a virtual second.
  void addStripFrame();
  // Called at the end of every virtual second.
  void endOfSecond(int second);
  // Per watcher and sender: frames per second, freezes and lip-sync offset of every second so far.
  std::map<int64_t, std::map<int64_t, std::vector<VideoSecond>>> seconds() const;
  lab::VideoStats stats(int64_t watcher, int64_t sender) const { return video_.stats(watcher, sender); }
  const std::vector<Thumbnail>& thumbnails() const { return thumbnails_; }
  std::filesystem::path stripPath(int64_t watcher) const { return strips_.at(watcher)->path(); }

 private:
  lab::AudioLab& lab_;
  lab::VideoLab video_;
  int seconds_;
  int secondsDone_ = 0;
  int64_t startMs_;
  std::map<int64_t, std::unique_ptr<VideoStrip>> strips_;
  std::vector<Thumbnail> thumbnails_;
};

}  // namespace tlk::demo
