#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "AudioLab.h"
#include "Call/TLKCallManagerDelegate.h"

namespace tlk {
class TLKGLView;
}

namespace tlk::lab {

// A remote picture as the application got it.
struct ShownPicture {
  int64_t shownMs = 0;                  // virtual wall clock
  std::optional<uint32_t> frameNumber;  // from the frame stamp in its pixels
  int64_t captureMs = 0;                // from the stamp; 0 when unreadable
  int width = 0, height = 0;
  // How far the picture lags the sound of its sender now being played, ms (negative: ahead).
  int32_t avOffsetMs = 0;
};

// Records every remote picture a member's application is handed.
class VideoWatcher final : public TLKCallManagerDelegate {
 public:
  VideoWatcher(Runtime& runtime, std::weak_ptr<TLKAudioEngine> audio) : runtime_(runtime), audio_(audio) {}
  void onRemoteVideoFrameReady(const std::shared_ptr<codec::PixelBuffer>& picture,
                               const TLKVideoFrameContext& context, int64_t from) override;
  std::vector<ShownPicture> picturesFrom(int64_t from) const;

 private:
  Runtime& runtime_;
  std::weak_ptr<TLKAudioEngine> audio_;
  mutable std::mutex mutex_;
  std::map<int64_t, std::vector<ShownPicture>> pictures_;
};

// What one member saw of another over a stretch of the call.
struct VideoStats {
  size_t pictures = 0;
  double framesPerSecond = 0;
  double kbps = 0;  // received video bit rate
  int width = 0, height = 0;
  int freezes = 0;               // gaps between pictures above kFreezeGapMs
  int64_t medianDelayMs = -1;    // capture to shown
  int32_t medianAvOffsetMs = 0;  // picture behind sound
  bool inOrder = true;           // frame numbers only ever increase
  static constexpr int64_t kFreezeGapMs = 500;
};

// Video on top of an audio lab: every member shows every other member in an off-screen view and
// watches what it is handed.
class VideoLab {
 public:
  explicit VideoLab(AudioLab& lab);
  ~VideoLab();

  // Each member binds a view of `width` × `height` points to every other member; the first
  // `largeViews` others of each member are shown large (the rest as thumbnails of 120 × 90).
  void showEveryone(double width, double height, size_t largeViews = SIZE_MAX);
  std::shared_ptr<TLKGLView> view(int64_t member, int64_t shown) const;
  // The member's application drops its view of `shown`.
  void dropView(int64_t member, int64_t shown);
  // Starts a measuring stretch: pictures and bytes from now on.
  void startMeasuring();
  VideoStats stats(int64_t member, int64_t from) const;
  const VideoWatcher& watcher(int64_t member) const { return *watchers_.at(member); }

 private:
  AudioLab& lab_;
  std::map<int64_t, std::shared_ptr<VideoWatcher>> watchers_;
  std::map<std::pair<int64_t, int64_t>, std::shared_ptr<TLKGLView>> views_;
  std::map<std::pair<int64_t, int64_t>, int64_t> bytesAtStart_;
  int64_t startMs_ = 0;
};

}  // namespace tlk::lab
