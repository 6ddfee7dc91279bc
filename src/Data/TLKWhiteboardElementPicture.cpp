// Picture bytes that arrive after their element: from the cache file, else asked of another member.

#include "Data/TLKWhiteboardBoard.h"
#include "Data/TLKWhiteboardElement.h"
#include "Data/TLKWhiteboardPictureCache.h"
#include "Platform/UI/ImageCodec.h"
#include "Runtime/Runtime.h"
#include "Transport/TLKLog.h"

namespace tlk {

namespace {
// One picture is asked for at most this many times.
constexpr int32_t kMaxSyncRequests = 10;
}  // namespace

void TLKWhiteboardElement::loadPictureIfNeeded(TLKWhiteboardBoard& board) {
  if (!data) {
    const auto path = TLKPictureCachePath(board.tmpPath(), board.sessionId(), board.wbid(), uid, eid);
    TLK_LOG(board.logger(), TLKLogLevelInfo, "wb: search in image cache:%@", path.string());
    if (auto bytes = TLKReadPictureCache(path)) {
      data = std::make_shared<Bytes>(std::move(*bytes));
      TLK_LOG(board.logger(), TLKLogLevelInfo, "wb: 在本地cache中找到图片:%@", path.string());
    }
  }
  if (data || hasPendingRequestForSyncData || numRequestForSyncData >= kMaxSyncRequests) return;
  board.syncDataOfEid(eid, uid, numRequestForSyncData);
  ++numRequestForSyncData;
  hasPendingRequestForSyncData = true;
  std::weak_ptr<TLKWhiteboardElement> weakSelf = weak_from_this();
  board.runtime().mainQueue().after(numRequestForSyncData + 1, [weakSelf] {
    if (auto self = weakSelf.lock()) self->hasPendingRequestForSyncData = false;
  });
}

std::shared_ptr<const ui::Image> TLKWhiteboardElement::decodedPicture() {
  if (!image && data && !data->empty()) image = ui::decodeImage(*data);
  return image;
}

}  // namespace tlk
