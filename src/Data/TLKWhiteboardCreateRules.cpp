// How a peer's `Create` pieces build strokes, texts, pictures and laser pointer moves.
#include <algorithm>

#include "Data/TLKFixedPoint.h"
#include "Data/TLKWhiteboard.h"
#include "Data/TLKWhiteboardCommand.h"
#include "Data/TLKWhiteboardDisplay.h"
#include "Data/TLKWhiteboardPictureCache.h"
#include "Platform/UI/ImageCodec.h"
#include "Runtime/Dict.h"
#include "Runtime/Runtime.h"
#include "Transport/TLKLog.h"

namespace tlk {

namespace {

// One point on the wire is two 4-byte values, x then y.
constexpr size_t kPointBytes = 8;

bool usablePoints(const std::optional<std::vector<uint8_t>>& payload) {
  // At least one whole point and no trailing partial one: 16 bytes pass, 12 and 4 do not.
  return payload && payload->size() >= kPointBytes && payload->size() % kPointBytes == 0;
}

long payloadLength(const TLKWhiteboardCommand& c) {
  // Used only in log messages; a missing payload logs as 0.
  return c.data ? static_cast<long>(c.data->size()) : 0L;
}

// Big-endian fixed-point pairs to board points in normalised units.
std::vector<ui::Point> wirePoints(const std::vector<uint8_t>& payload) {
  std::vector<ui::Point> out;
  out.reserve(payload.size() / kPointBytes);
  // The i + 8 <= size bound never reads a partial trailing point, even though callers check
  // usablePoints first.
  for (size_t i = 0; i + kPointBytes <= payload.size(); i += kPointBytes) {
    out.push_back({ntohFloat(std::span<const uint8_t, 4>(payload.data() + i, 4)),
                   ntohFloat(std::span<const uint8_t, 4>(payload.data() + i + 4, 4))});
  }
  return out;
}

// "color" is written as an unsigned 32-bit number; the element keeps its bits.
int32_t colorOf(const TLKWhiteboardCommand& c) {
  // Read as int64, then cut to 32 bits and reinterpreted, so a colour sent as 4278190335 is kept
  // as the negative int32 with the same bits.
  return static_cast<int32_t>(static_cast<uint32_t>(dict::getInt64(c.dict(), wbkey::kColor).value_or(0)));
}
int32_t sizeOf(const TLKWhiteboardCommand& c) {
  return dict::getInt<int32_t>(c.dict(), wbkey::kSize).value_or(0);
}

}  // namespace

// Creates the element for the first piece a peer streams: creating status, changed by others,
// selected by the sender, with a null rect that later pieces are united into and an empty point
// buffer. It is registered in both peersActiveElements_ and elements_, so later pieces find it
// through activeElement.
TLKWhiteboard::ElementPtr TLKWhiteboard::newStreamedElement(const TLKWhiteboardCommand& c) {
  auto e = std::make_shared<TLKWhiteboardElement>();
  e->whiteboard = weak_from_this();
  e->type = c.etype();
  e->wbid = wbid_;
  e->eid = c.eid();
  e->uid = c.uid();
  e->status = TLKWhiteboardElementStatusCreating;
  e->color = colorOf(c);
  e->size = sizeOf(c);
  e->rect = ui::Rect::null();
  e->data = std::make_shared<TLKWhiteboardElement::Bytes>();
  e->timestamp = c.timestamp();
  e->setChangingByOthers(true);
  e->selectedUid = c.uid();
  peersActiveElements_.push_back(e);
  elements_.append(e);
  return e;
}

void TLKWhiteboard::removeFromPeersActive(const TLKWhiteboardElement* e) {
  // Removes every entry pointing to e, so a duplicate registration is cleared too.
  std::erase_if(peersActiveElements_, [e](const ElementPtr& p) { return p.get() == e; });
}

// eoe 1 completes the element: normal, drawn into the page cache, no longer active. eoe -1 drops
// it from both lists. Any other value leaves it streaming.
void TLKWhiteboard::finishStreamedElement(const ElementPtr& e, int32_t eoe) {
  if (eoe == 1) {
    e->setChangingByOthers(false);
    e->status = TLKWhiteboardElementStatusNormal;
    display_->drawToCacheForElement(*e);
    removeFromPeersActive(e.get());
  } else if (eoe == -1) {
    e->setChangingByOthers(false);
    removeFromPeersActive(e.get());
    if (auto i = elements_.indexOf(e.get())) elements_.erase(*i);
  }
}

// Looks for the element in peersActiveElements_ first, oldest-first or newest-first as asked.
// Failing that, it falls back to elements_ through findByIdAndType. One still creating there is
// re-registered as active and reported through reactivated. Otherwise the warning is logged and
// nullptr returned, so the caller starts a new element.
TLKWhiteboard::ElementPtr TLKWhiteboard::activeElement(int64_t uid, int32_t eid, int32_t type,
                                                       bool newestFirst, const char* notCreatingWarning,
                                                       bool* reactivated) {
  auto matches = [&](const ElementPtr& p) { return p->eid == eid && p->uid == uid && p->type == type; };
  if (newestFirst) {
    auto it = std::find_if(peersActiveElements_.rbegin(), peersActiveElements_.rend(), matches);
    if (it != peersActiveElements_.rend()) return *it;
  } else {
    auto it = std::find_if(peersActiveElements_.begin(), peersActiveElements_.end(), matches);
    if (it != peersActiveElements_.end()) return *it;
  }
  TLKWhiteboardElement* listed = findByIdAndType(uid, eid, type);
  if (!listed) return nullptr;
  if (listed->status != TLKWhiteboardElementStatusCreating) {
    TLK_LOG(logger_, TLKLogLevelWarning, notCreatingWarning);
    return nullptr;
  }
  TLK_LOG(logger_, TLKLogLevelInfo,
          "wb: element eid:%d uid:%lld found in _elements while not in _peersActive", eid, uid);
  ElementPtr found = listed->shared_from_this();
  peersActiveElements_.push_back(found);
  if (reactivated) *reactivated = true;
  return found;
}

void TLKWhiteboard::receiveStrokePiece(const TLKWhiteboardCommand& c) {
  const int64_t uid = c.uid();
  const int32_t eid = c.eid(), type = c.etype();
  bool reactivated = false;
  ElementPtr e = activeElement(
      uid, eid, type, false,
      "wb: element's status is not appending when found in _elements but not in _peersActive", &reactivated);
  if (!e) {
    // A new element needs at least one point's worth of bytes; a first piece without it is dropped
    // without creating anything.
    if (!c.data || c.data->size() < kPointBytes) {
      TLK_LOG(logger_, TLKLogLevelWarning, "wb: element create command without data");
      return;
    }
    e = newStreamedElement(c);
  }

  const int32_t eoe = c.eoe();
  if (usablePoints(c.data)) {
    const ui::Rect piece = c.rect();
    // A doodle's rect accumulates every piece and only the new piece is refreshed. Other types
    // take the piece's rect as a whole, and the refresh covers the old rect too so the previous
    // drawing is cleared.
    if (type == TLKWhiteboardElementTypeDoodle) {
      e->rect = e->rect.unionWith(piece);
      e->currentSliceRect = piece;
    } else {
      e->currentSliceRect = e->rect.unionWith(piece);
      e->rect = piece;
    }
    if (!e->data) e->data = std::make_shared<TLKWhiteboardElement::Bytes>();
    for (ui::Point p : wirePoints(*c.data)) TLKWhiteboardElement::appendPoint(*e->data, p);
  } else if (eoe != 1 && eoe != -1) {
    TLK_LOG(logger_, TLKLogLevelWarning, "wb: element create command incorrect data with len:%ld",
            payloadLength(c));
  }

  finishStreamedElement(e, eoe);
  // A cancel or a reactivated element refreshes the union of the slice and the rect, because what
  // is on screen may extend past the last slice.
  display_->drawCellInRect(eoe == -1 || reactivated ? e->currentSliceRect.unionWith(e->rect)
                                                    : e->currentSliceRect);
}

void TLKWhiteboard::receiveTextPiece(const TLKWhiteboardCommand& c) {
  const int64_t uid = c.uid();
  const int32_t eid = c.eid(), type = c.etype();
  // Text searches newest-first, so with duplicate registrations the latest one is used, where
  // strokes take the oldest.
  ElementPtr e = activeElement(
      uid, eid, type, true,
      "wb: element's status is not creating when found in _elements but not in _peersActive", nullptr);
  // Unlike strokes, a text piece with no payload still starts an element.
  if (!e) e = newStreamedElement(c);

  const ui::Rect piece = c.rect();
  e->currentSliceRect = e->rect.unionWith(piece);
  e->rect = piece;
  const bool append = dict::getBool(c.dict(), wbkey::kAppend).value_or(false);
  // Append extends the existing bytes; otherwise the text is replaced by a fresh buffer, and a
  // missing payload gives empty text.
  if (append) {
    if (!e->data) e->data = std::make_shared<TLKWhiteboardElement::Bytes>();
    if (c.data) e->data->insert(e->data->end(), c.data->begin(), c.data->end());
  } else {
    e->data = std::make_shared<TLKWhiteboardElement::Bytes>(c.data.value_or(TLKWhiteboardElement::Bytes{}));
  }
  e->color = colorOf(c);
  e->size = sizeOf(c);

  const int32_t eoe = c.eoe();
  // Completion is handled inline here; the element is drawn into the cache before its status
  // becomes normal.
  if (eoe == 1) {
    e->setChangingByOthers(false);
    display_->drawToCacheForElement(*e);
    e->status = TLKWhiteboardElementStatusNormal;
    removeFromPeersActive(e.get());
  } else if (eoe == -1) {
    finishStreamedElement(e, -1);
  }
  // Padding covers reflowed text: an area 100 wide and 20 high is refreshed as 116 by 22.
  const ui::Rect area = eoe == -1 ? e->currentSliceRect.unionWith(e->rect) : e->currentSliceRect;
  // Text reflows to the right and below.
  display_->drawCellInRect(ui::Rect::make(area.x(), area.y(), area.width() + 16, area.height() + 2));
}

void TLKWhiteboard::receivePicture(const TLKWhiteboardCommand& c) {
  // A picture arrives whole in one command, so it is normal at once and never enters
  // peersActiveElements_.
  auto e = std::make_shared<TLKWhiteboardElement>();
  e->whiteboard = weak_from_this();
  e->type = TLKWhiteboardElementTypeImage;
  e->status = TLKWhiteboardElementStatusNormal;
  e->wbid = wbid_;
  e->eid = c.eid();
  e->uid = c.uid();
  e->timestamp = c.timestamp();
  e->rect = c.rect();
  if (c.data) {
    // The raw bytes are kept alongside the decoded image.
    e->data = std::make_shared<TLKWhiteboardElement::Bytes>(*c.data);
    e->image = ui::decodeImage(*c.data);
  }
  display_->drawToCacheForElement(*e);
  elements_.append(e);
  display_->drawCell();
  // Without a temporary directory or bytes there is nothing to cache (an empty path would write
  // into the working directory).
  if (tmpPath_.empty() || !c.data) return;
  // The cache file is keyed by session, board, sender uid and eid.
  const auto path = TLKPictureCachePath(tmpPath_, sessionId_, wbid_, e->uid, e->eid);
  TLKWriteFileAtomically(path, *c.data);
  TLK_LOG(logger_, TLKLogLevelInfo, "wb: receive command data of image, save image cache:%@", path.string());
}

void TLKWhiteboard::receiveLaserPiece(const TLKWhiteboardCommand& c) {
  const int64_t uid = c.uid();
  // operator[] inserts an empty pointer for an unseen uid, and that empty pointer is what marks a
  // new laser view.
  auto& view = peersLaser_[uid];
  const bool created = !view;
  if (created) {
    view = std::make_shared<TLKWhiteboardPointerView>();
    // The default laser image applies unless "img" names a non-null entry in namedImages_.
    view->image = laserImage_;
    if (auto name = dict::getString(c.dict(), wbkey::kImg)) {
      if (auto it = namedImages_.find(*name); it != namedImages_.end() && it->second)
        view->image = it->second;
    }
  }
  const int32_t eoe = c.eoe();
  if (usablePoints(c.data)) {
    const auto points = wirePoints(*c.data);
    for (size_t i = 0; i < points.size(); ++i) {
      const ui::Point at = unNormPoint(points[i]);
      // Only the first point of a newly created view jumps there instantly. Every other point,
      // including the first point of later pieces, is scheduled i steps ahead: the third point (i
      // = 2) moves after 2 × kLaserStepSeconds.
      if (created && i == 0) {
        view->moveTo(at, 0);
        continue;
      }
      // Scheduled moves hold only a weak reference, so they do nothing once no owner keeps the
      // view alive.
      std::weak_ptr<TLKWhiteboardPointerView> weak = view;
      runtime_.mainQueue().after(static_cast<double>(i) * kLaserStepSeconds, [weak, at] {
        if (auto v = weak.lock()) v->moveTo(at, kLaserStepSeconds);
      });
    }
  } else if (eoe != 1 && eoe != -1) {
    TLK_LOG(logger_, TLKLogLevelWarning, "wb: doodle command incorrect data with len:%ld", payloadLength(c));
  }
  // End or cancel forgets this uid's view, so its next piece creates a fresh one.
  if (eoe == 1 || eoe == -1) peersLaser_.erase(uid);
}

}  // namespace tlk
