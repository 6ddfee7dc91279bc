// The views that show each member, and the transport's questions about where a member is shown.
#include <algorithm>

#include "CallQualityReport/TLKCallQualityMgr.h"
#include "Runtime/Runtime.h"
#include "Transport/TLKLog.h"
#include "Transport/TLKSdwan.h"
#include "Video/OpenGL/TLKGLView.h"
#include "Video/TLKVideoEngine.h"
#include "Video/TLKVideoReceiver.h"

namespace tlk {

// The caller holds lock_. Dead entries for this uid are pruned first, and the view is added only
// if its raw pointer is not already listed, so registering twice keeps a single entry. table[uid]
// creates the entry if it is missing.
void TLKVideoEngine::addView(ViewTable& table, const std::shared_ptr<TLKGLView>& view, int64_t uid) {
  auto& views = table[uid];
  std::erase_if(views, [&](const ViewRef& ref) { return ref.view.expired(); });
  if (std::none_of(views.begin(), views.end(), [&](const ViewRef& ref) { return ref.key == view.get(); }))
    views.push_back({view.get(), view});
}

// Removes the matching view and any dead entries. A uid left with no views is erased, so later
// lookups find nothing for it.
void TLKVideoEngine::removeView(ViewTable& table, const TLKGLView* view, int64_t uid) {
  auto found = table.find(uid);
  if (found == table.end()) return;
  std::erase_if(found->second, [&](const ViewRef& ref) { return ref.key == view || ref.view.expired(); });
  if (found->second.empty()) table.erase(found);
}

// Returns strong references to the live views only. Dead entries are skipped but not pruned.
std::vector<std::shared_ptr<TLKGLView>> TLKVideoEngine::liveViews(const ViewTable& table, int64_t uid) {
  std::vector<std::shared_ptr<TLKGLView>> out;
  if (auto found = table.find(uid); found != table.end()) {
    for (const auto& ref : found->second)
      if (auto view = ref.view.lock()) out.push_back(std::move(view));
  }
  return out;
}

// When the view belongs to the own uid, every live own view is collected under the lock. Each one
// whose lastUid is nonzero is then detached from its temporary uid after the lock is released,
// because unRegisterGLViewForTempUid takes lock_ itself.
void TLKVideoEngine::registerGLView(const std::shared_ptr<TLKGLView>& view, int64_t uid) {
  if (!view) return;
  const bool isLocal = uid == vuid();
  std::vector<std::shared_ptr<TLKGLView>> local;
  {
    std::lock_guard lock(lock_);
    addView(tableUidsOfView_, view, uid);
    if (isLocal) local = liveViews(tableUidsOfView_, uid);
  }
  // The own camera is on show at once: its views stop showing whom they showed before.
  for (const auto& shown : local) {
    if (shown->lastUid() == 0) continue;
    unRegisterGLViewForTempUid(shown.get(), shown->lastUid());
    shown->setLastUid(0);
  }
}

void TLKVideoEngine::unRegisterGLView(const TLKGLView* view, int64_t uid) {
  std::lock_guard lock(lock_);
  removeView(tableUidsOfView_, view, uid);
}

void TLKVideoEngine::registerGLViewForTempUid(const std::shared_ptr<TLKGLView>& view, int64_t uid) {
  if (!view) return;
  std::lock_guard lock(lock_);
  addView(tempUidsOfView_, view, uid);
}

// After removal, the video quality record for the uid is closed and a new one is started at the
// same wall-clock time. These quality calls run outside the lock.
void TLKVideoEngine::unRegisterGLViewForTempUid(const TLKGLView* view, int64_t uid) {
  {
    std::lock_guard lock(lock_);
    removeView(tempUidsOfView_, view, uid);
  }
  const int64_t now = env_.service.runtime().clock().wallMs();
  env_.quality.end(TLKQMedia::Video, uid, now);
  env_.quality.startVideo(false, now, uid);
}

std::vector<std::shared_ptr<TLKGLView>> TLKVideoEngine::viewsOfUid(int64_t uid) const {
  std::lock_guard lock(lock_);
  return liveViews(tableUidsOfView_, uid);
}

std::vector<std::shared_ptr<TLKGLView>> TLKVideoEngine::tempViewsOfUid(int64_t uid) const {
  std::lock_guard lock(lock_);
  return liveViews(tempUidsOfView_, uid);
}

// Picks the visible view with the largest bounds area, and on a tie the first one wins. Starting
// at -1 lets a zero-area view still win. Returns null when no view is registered or every view is
// hidden.
std::shared_ptr<TLKGLView> TLKVideoEngine::getGLViewOfUid(int64_t uid) const {
  const auto views = viewsOfUid(uid);
  if (views.size() > 1) {
    TLK_LOG(logger(), TLKLogLevelInfo, "there are %d glviews for uid:%lld while perspective transform",
            int(views.size()), uid);
  }
  std::shared_ptr<TLKGLView> largest;
  double largestArea = -1;
  for (const auto& view : views) {
    if (view->isHidden()) continue;
    const double area = view->bounds().width() * view->bounds().height();
    if (area > largestArea) {
      largestArea = area;
      largest = view;
    }
  }
  return largest;
}

// A view counts only when it is not hidden and its frame meets the main screen. Coordinates are
// truncated to int32, and the area is computed in int64, so 1920 by 1080 gives 2073600 without
// overflow.
std::optional<TLKTransportSessionVideoDelegate::ViewPosition> TLKVideoEngine::largestVisibleFrame(
    const std::vector<std::shared_ptr<TLKGLView>>& views) const {
  std::optional<ViewPosition> best;
  int64_t bestArea = -1;
  for (const auto& view : views) {
    if (view->isHidden()) continue;
    // Views are placed in full-screen windows: their frame is where they are on the screen.
    const ui::Rect frame = view->frame();
    if (!frame.intersects(env_.mainScreen)) continue;
    const ViewPosition position{int32_t(frame.origin.x), int32_t(frame.origin.y), int32_t(frame.width()),
                                int32_t(frame.height())};
    const int64_t area = int64_t(position.width) * position.height;
    if (area > bestArea) {
      bestArea = area;
      best = position;
    }
  }
  return best;
}

// Takes a snapshot under the lock of the registered views and whether any temporary view is still
// alive. With registered views, it returns the largest visible frame, or marks the uid as having
// no video when none of them is on screen. A request is recorded only for other members. With no
// registered views, H265 is invalidated only if there is no live temporary view either.
std::optional<TLKTransportSessionVideoDelegate::ViewPosition> TLKVideoEngine::requestUIInfoViewPos(
    TLKTransportSession& /*session*/, int64_t uid) {
  std::vector<std::shared_ptr<TLKGLView>> views;
  bool hasTemporaryViews = false;
  {
    std::lock_guard lock(lock_);
    views = liveViews(tableUidsOfView_, uid);
    if (auto temp = tempUidsOfView_.find(uid); temp != tempUidsOfView_.end()) {
      hasTemporaryViews = std::any_of(temp->second.begin(), temp->second.end(),
                                      [](const ViewRef& ref) { return !ref.view.expired(); });
    }
  }
  if (!views.empty()) {
    const auto position = largestVisibleFrame(views);
    if (!position) {
      env_.quality.setNoVideoUid(uid);
      return std::nullopt;
    }
    if (uid != vuid()) env_.quality.requestUid(uid, env_.service.runtime().clock().wallMs());
    return position;
  }
  if (!hasTemporaryViews) receiver_->invalidateH265Of(uid);
  env_.quality.setNoVideoUid(uid);
  return std::nullopt;
}

// Keeps only temporary entries whose view is alive and still has lastUid equal to uid, and erases
// the uid once none remain. The return value is true while some remain. kept is declared before
// the lock, so the last strong references are released after the lock.
bool TLKVideoEngine::needTempVideoRequestOf(TLKTransportSession& /*session*/, int64_t uid) {
  std::vector<std::shared_ptr<TLKGLView>> kept;  // released outside the lock
  std::lock_guard lock(lock_);
  auto found = tempUidsOfView_.find(uid);
  if (found == tempUidsOfView_.end()) return false;
  std::erase_if(found->second, [&](const ViewRef& ref) {
    auto view = ref.view.lock();
    if (!view) return true;
    kept.push_back(view);
    return view->lastUid() != uid;
  });
  const bool waiting = !found->second.empty();
  if (!waiting) tempUidsOfView_.erase(found);
  return waiting;
}

}  // namespace tlk
