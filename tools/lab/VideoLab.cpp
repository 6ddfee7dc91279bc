/*
 * Records every remote picture each member's application is handed, and turns those records into
 * per-sender statistics over a measuring stretch. One VideoWatcher per member, added as a
 * call-manager delegate, stamps each picture with the virtual wall clock and reads its frame
 * number and capture time from the pixels. It also asks the audio engine how far the sender's
 * sound is from that picture. showEveryone binds off-screen views through the main queue, and
 * startMeasuring marks the time and per-sender byte counts that stats measures from.
 */
#include "VideoLab.h"

#include <algorithm>

#include "Audio/TLKAudioEngine.h"
#include "Call/TLKCallManager.h"
#include "Platform/Camera/FrameStamp.h"
#include "Platform/System/DeviceOrientation.h"
#include "Video/OpenGL/TLKGLView.h"
#include "Video/TLKVideoEngine.h"
#include "Video/TLKVideoSessionIn.h"

namespace tlk::lab {

namespace {

// The upper median for an even count: {10, 20, 30, 40} gives 30; empty gives T{}.
template <typename T>
T median(std::vector<T> values) {
  if (values.empty()) return T{};
  std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(values.size() / 2), values.end());
  return values[values.size() / 2];
}

}  // namespace

void VideoWatcher::onRemoteVideoFrameReady(const std::shared_ptr<codec::PixelBuffer>& picture,
                                           const TLKVideoFrameContext& context, int64_t from) {
  ShownPicture shown;
  shown.shownMs = runtime_.clock().wallMs();
  if (picture) {
    shown.width = picture->width();
    shown.height = picture->height();
    if (auto stamp = camera::readFrameStamp(*picture)) {
      // The capture time keeps the high 32 bits of the current wall clock and takes the stamp's
      // low 32 bits; an unstamped picture keeps captureMs 0 and no frame number.
      shown.frameNumber = stamp->frameNumber;
      // The stamp keeps the low 32 bits of the wall clock.
      shown.captureMs = (shown.shownMs & ~int64_t(0xffffffff)) | stamp->captureMs;
    }
  }
  if (auto audio = audio_.lock()) {
    const int16_t playing = audio->getCurrentPlayingSeqidOf(from);
    // A playing id of 0 leaves the offset at 0. The difference is cast to int16_t so that a
    // wrapped counter still gives a small value; e.g. playing 2 against a picture tagged 10 gives
    // -8 frames, or -160 ms with 20 ms frames.
    if (playing != 0)
      shown.avOffsetMs = int16_t(playing - context.audioSeqId()) * audio->getAudioFrameMsOf(from);
  }
  // Only the map is guarded; the picture is measured outside the lock.
  std::lock_guard lock(mutex_);
  pictures_[from].push_back(shown);
}

// Returns a copy under the lock, or an empty list when nothing came from that sender.
std::vector<ShownPicture> VideoWatcher::picturesFrom(int64_t from) const {
  std::lock_guard lock(mutex_);
  auto found = pictures_.find(from);
  return found == pictures_.end() ? std::vector<ShownPicture>{} : found->second;
}

// Watchers exist only for members present now, so stats and watcher throw std::out_of_range for
// members added later.
VideoLab::VideoLab(AudioLab& lab) : lab_(lab) {
  for (const auto& member : lab_.members()) {
    auto watcher = std::make_shared<VideoWatcher>(lab_.world().runtime(), member->engine);
    member->manager->addDelegate(watcher);
    watchers_[member->uid()] = watcher;
  }
}

VideoLab::~VideoLab() = default;

void VideoLab::showEveryone(double width, double height, size_t largeViews) {
  Runtime& runtime = lab_.world().runtime();
  // The views are created in a task on the main queue, not directly, and lab_.run(0) then lets the
  // world process it.
  runtime.mainQueue().async([this, width, height, largeViews, &runtime] {
    for (const auto& member : lab_.members()) {
      TLKit& kit = member->kit;
      kit.deviceOrientation().beginGeneratingDeviceOrientationNotifications();
      size_t shownLarge = 0;
      for (const auto& other : lab_.members()) {
        if (other == member) continue;
        // Counts the others in member order; with three members and largeViews 1, each member's
        // first other gets width × height and the second 120 × 90.
        const bool large = shownLarge++ < largeViews;
        auto view = TLKGLView::initWithFrame(
            ui::Rect::make(0, 0, large ? width : 120, large ? height : 90),
            {runtime, member->entry.sdwan->logger(), kit.notifications(), kit.applicationState(),
             kit.deviceOrientation(), std::weak_ptr<TLKGLViewRegistry>(kit.videoEngine())});
        view->setWindow("call window");
        view->setUid(other->uid());
        // dropView erases this entry, which releases the lab's hold on the view.
        views_[{member->uid(), other->uid()}] = std::move(view);
      }
    }
  });
  lab_.run(0);
}

std::shared_ptr<TLKGLView> VideoLab::view(int64_t member, int64_t shown) const {
  auto found = views_.find({member, shown});
  return found == views_.end() ? nullptr : found->second;
}

void VideoLab::dropView(int64_t member, int64_t shown) {
  views_.erase({member, shown});
}

// Only sessions existing now get a byte baseline; a later session is counted from 0 in stats.
void VideoLab::startMeasuring() {
  startMs_ = lab_.world().runtime().clock().wallMs();
  for (const auto& member : lab_.members()) {
    for (const auto& session : member->kit.videoEngine()->videoSessionIns())
      bytesAtStart_[{member->uid(), session->from()}] = session->bytesReceived();
  }
}

// Pictures shown before startMs_ are dropped, and lastShown starts at startMs_, so a late first
// picture and a trailing gap up to now both count as freezes. E.g. pictures at +100 and +700 ms
// with now at +1500 ms give gaps of 100, 600 and 800 ms, which is two freezes.
VideoStats VideoLab::stats(int64_t member, int64_t from) const {
  VideoStats stats;
  const int64_t nowMs = lab_.world().runtime().clock().wallMs();
  const double seconds = double(nowMs - startMs_) / 1000;
  std::vector<ShownPicture> pictures = watchers_.at(member)->picturesFrom(from);
  std::erase_if(pictures, [&](const ShownPicture& p) { return p.shownMs < startMs_; });
  stats.pictures = pictures.size();
  if (seconds > 0) stats.framesPerSecond = double(pictures.size()) / seconds;
  std::vector<int64_t> delays;
  std::vector<int32_t> offsets;
  int64_t lastShown = startMs_;
  std::optional<uint32_t> lastFrame;
  for (const auto& p : pictures) {
    if (p.shownMs - lastShown > VideoStats::kFreezeGapMs) ++stats.freezes;
    lastShown = p.shownMs;
    if (p.frameNumber) {
      if (lastFrame && *p.frameNumber <= *lastFrame) stats.inOrder = false;
      lastFrame = p.frameNumber;
      // Delays come only from stamped pictures, so medianDelayMs stays -1 when none were stamped;
      // offsets are taken from every picture.
      delays.push_back(p.shownMs - p.captureMs);
    }
    offsets.push_back(p.avOffsetMs);
    // Width and height end up as those of the last picture.
    stats.width = p.width;
    stats.height = p.height;
  }
  if (nowMs - lastShown > VideoStats::kFreezeGapMs) ++stats.freezes;
  if (!delays.empty()) stats.medianDelayMs = median(delays);
  stats.medianAvOffsetMs = median(offsets);
  for (const auto& m : lab_.members()) {
    if (m->uid() != member) continue;
    if (auto session = m->kit.videoEngine()->videoSessionIn(from); session && seconds > 0) {
      const auto start = bytesAtStart_.find({member, from});
      const int64_t before = start == bytesAtStart_.end() ? 0 : start->second;
      // E.g. 250000 bytes over 10 s gives 250000 × 8 / 1000 / 10 = 200 kbit/s.
      stats.kbps = double(session->bytesReceived() - before) * 8 / 1000 / seconds;
    }
  }
  return stats;
}

}  // namespace tlk::lab
