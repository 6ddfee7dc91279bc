// The selection menu's operations and pictures added by the application. Each builds its command,
// applies it to this board through the same rule the other members use, then sends it.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "Data/TLKWhiteboard.h"
#include "Data/TLKWhiteboardAppDelegate.h"
#include "Data/TLKWhiteboardCommand.h"
#include "Data/TLKWhiteboardCommandBuilder.h"
#include "Data/TLKWhiteboardDisplay.h"
#include "Data/TLKWhiteboardPictureCache.h"
#include "Platform/UI/ImageCodec.h"
#include "Platform/UI/ImageContext.h"
#include "Runtime/Format.h"
#include "Transport/TLKLog.h"

namespace tlk {

namespace {

// Paste offset per paste, in board units. pasteCopiedElement multiplies it by the paste count and
// stops once the result passes 1, so one copy gives at most 33 pastes: the 33rd is offset 0.99 and
// the 34th would be 1.02.
constexpr double kPasteStep = 0.03;
// drawImage scales a picture down only when its longer side exceeds this and its shorter side
// exceeds kPictureShortSide. It scales by the larger of the two ratios, so the picture shrinks
// only as far as needed to bring one side to its limit: 4000x1000 gives max(0.32, 0.64) = 0.64, so
// 2560x640.
constexpr double kPictureLongSide = 1280;
constexpr double kPictureShortSide = 640;
// JPEG quality given to ui::encodeJPEG for every picture drawn here.
constexpr double kPictureQuality = 0.3;
// A picture placed without a rect is shrunk, never grown, to fit this share of the view in both
// directions.
constexpr double kPictureViewShare = 0.95;

// Only these element types can be rotated.
bool isPictureOrGroup(const TLKWhiteboardElement& e) {
  return e.type == TLKWhiteboardElementTypeImage || e.type == TLKWhiteboardElementTypeCombination;
}

// Draws the image into a new bitmap whose size is its pixel size times scale, each side rounded,
// and returns that bitmap's image. It returns null when the bitmap cannot be made, which drawImage
// reports as a failure.
std::shared_ptr<const ui::Image> redrawn(const ui::Image& image, double scale) {
  const ui::Size size{std::round(image.pixelWidth() * scale), std::round(image.pixelHeight() * scale)};
  auto bitmap = ui::ImageContext::make(size, true, 1);
  if (!bitmap) return nullptr;
  bitmap->context().drawImage(image, ui::Rect::make(0, 0, size.width, size.height));
  return bitmap->image();
}

}  // namespace

// Names each element by eid, uid and timestamp, in the given order, so a command refers to those
// exact versions.
std::vector<TLKWhiteboardVersionRef> TLKWhiteboard::refsOf(const std::vector<ElementPtr>& elements) {
  std::vector<TLKWhiteboardVersionRef> refs;
  refs.reserve(elements.size());
  for (const auto& e : elements) refs.push_back({e->eid, e->uid, e->timestamp});
  return refs;
}

// Returns the selected elements whose lockStatus is not 1. It logs lockedInfo once for each
// element left out and deselects it when asked. The loop walks a copy because deselect changes
// mySelectedElements_.
std::vector<TLKWhiteboard::ElementPtr> TLKWhiteboard::unlockedSelection(const char* lockedInfo,
                                                                        bool deselectLocked) {
  std::vector<ElementPtr> out;
  for (const auto& e : std::vector<ElementPtr>(mySelectedElements_)) {
    if (e->lockStatus != 1) {
      out.push_back(e);
      continue;
    }
    TLK_LOG(logger_, TLKLogLevelInfo, lockedInfo);
    if (deselectLocked) deselect(*e);
  }
  return out;
}

// Moves the selection to the last active version, matched by uid and eid, of each element in
// previous, since an edit can leave a newer version in elements_. An element with no active
// version left drops out of the selection.
void TLKWhiteboard::reselectNewestVersions(const std::vector<ElementPtr>& previous) {
  std::vector<ElementPtr> now;
  for (const auto& e : previous) {
    TLKWhiteboardElement* newest =
        elements_.lastMatching(e->uid, e->eid, [](const TLKWhiteboardElement& v) { return v.isActive(); });
    if (newest) now.push_back(newest->shared_from_this());
  }
  setSelection(std::move(now));
}

// Redraws the board and refreshes the menu; each operation here that reaches its end calls it
// last.
void TLKWhiteboard::afterSelectionOperation() {
  display_->drawCell();
  updatePopMenu();
}

// Locked elements are deselected and kept. The rest are erased after the selection is emptied, and
// the app is told nothing is selected even when every selected element was locked.
void TLKWhiteboard::eraseSelectedElements() {
  if (refusedAsDrawDisabled()) return;
  const auto erased = unlockedSelection("wb: ignore the try to erase locked element", true);
  setSelection({});
  eraseElements(erased);
  if (auto app = appDelegate_.lock()) app->whiteboardAllElementsUnselected(*this);
  afterSelectionOperation();
}

// Sends one lock command for the selected elements that are not yet locked. When all of them are
// already locked, nothing is sent but the menu still refreshes.
void TLKWhiteboard::lockSelectedElements() {
  if (refusedAsDrawDisabled()) return;
  std::vector<ElementPtr> changed;
  for (const auto& e : mySelectedElements_) {
    if (e->lockStatus == 1) {
      TLK_LOG(logger_, TLKLogLevelInfo, "wb: ignore the try to lock already locked elements");
    } else {
      changed.push_back(e);
    }
  }
  if (!changed.empty()) {
    auto c = builder().lock(refsOf(changed), true);
    editLock(*c, true);
    sendLocal(c);
  }
  afterSelectionOperation();
}

// Mirrors lockSelectedElements: only elements with lockStatus 1 go into the unlock command.
void TLKWhiteboard::unlockSelectedElements() {
  if (refusedAsDrawDisabled()) return;
  std::vector<ElementPtr> changed;
  for (const auto& e : mySelectedElements_) {
    if (e->lockStatus != 1) {
      TLK_LOG(logger_, TLKLogLevelInfo, "wb: ignore the try to unlock unlocked elements");
    } else {
      changed.push_back(e);
    }
  }
  if (!changed.empty()) {
    auto c = builder().lock(refsOf(changed), false);
    editLock(*c, false);
    sendLocal(c);
  }
  afterSelectionOperation();
}

// previous is taken before the edit and includes the locked elements, so they stay selected along
// with the newest versions of the moved ones.
void TLKWhiteboard::bringSelectedElementsToFront() {
  if (refusedAsDrawDisabled()) return;
  const auto previous = mySelectedElements_;
  const auto moved = unlockedSelection("wb: ignore the try to bring locked elements to front", false);
  if (!moved.empty()) {
    auto c = builder().restack(refsOf(moved), true);
    editRestack(*c, true);
    sendLocal(c);
  }
  reselectNewestVersions(previous);
  afterSelectionOperation();
}

void TLKWhiteboard::sendSelectedElementsToBack() {
  if (refusedAsDrawDisabled()) return;
  const auto previous = mySelectedElements_;
  const auto moved = unlockedSelection("wb: ignore the try to send locked elements to back", false);
  if (!moved.empty()) {
    auto c = builder().restack(refsOf(moved), false);
    editRestack(*c, false);
    sendLocal(c);
  }
  reselectNewestVersions(previous);
  afterSelectionOperation();
}

// Needs at least two unlocked elements. The group gets the next eid and the union of its members'
// offset rects. Afterwards, the element that editCombine leaves last in the list is selected.
void TLKWhiteboard::combineSelectedElements() {
  if (refusedAsDrawDisabled()) return;
  const auto members = unlockedSelection("wb: ignore the try to combine locked elements", false);
  if (members.size() < 2) {
    TLK_LOG(logger_, TLKLogLevelWarning, "wb: can not combine %d elements < 2",
            static_cast<int>(members.size()));
    return;
  }
  ui::Rect area = ui::Rect::null();
  for (const auto& e : members) area = area.unionWith(e->rectWithOffset());
  setSelection({});
  auto c = builder().combine(currentEid_++, area, refsOf(members));
  editCombine(*c);
  sendLocal(c);
  setSelection({elements_.all().back()});
  afterSelectionOperation();
}

// Splits only the first combination in the selection and refuses a locked one. Its eid, offset
// rect and version go into the command.
void TLKWhiteboard::decombineSelectedElement() {
  if (refusedAsDrawDisabled()) return;
  auto group = std::find_if(mySelectedElements_.begin(), mySelectedElements_.end(), [](const ElementPtr& e) {
    return e->type == TLKWhiteboardElementTypeCombination;
  });
  if (group == mySelectedElements_.end()) {
    TLK_LOG(logger_, TLKLogLevelWarning, "wb: no combination element to decombine");
    return;
  }
  if ((*group)->lockStatus == 1) {
    TLK_LOG(logger_, TLKLogLevelWarning, "wb: ignore the try to decombine locked elements");
    return;
  }
  const ElementPtr g = *group;
  setSelection({});
  auto c = builder().decombine(g->eid, g->rectWithOffset(), refsOf({g}));
  editDecombine(*c);
  sendLocal(c);
  afterSelectionOperation();
}

// Rotates only the first selected element, which must be unlocked, a picture or group, still in
// elements_, and given a finite angle. Its new transform is its current one concatenated with the
// rotation, and the selection follows it to the newest version.
void TLKWhiteboard::rotateSelectedElementForAngle(double radians) {
  if (refusedAsDrawDisabled()) return;
  if (mySelectedElements_.empty()) {
    TLK_LOG(logger_, TLKLogLevelWarning, "wb: rotate without selected elements");
    return;
  }
  const ElementPtr e = mySelectedElements_.front();
  if (e->lockStatus == 1) {
    TLK_LOG(logger_, TLKLogLevelWarning, "wb: can not rotate locked element");
    return;
  }
  if (!isPictureOrGroup(*e)) {
    TLK_LOG(logger_, TLKLogLevelWarning, "wb: can not rotate element not image or combination");
    return;
  }
  if (!elements_.indexOf(e.get()) || !std::isfinite(radians)) {
    TLK_LOG(logger_, TLKLogLevelWarning, "wb: can not find origin element in _elements");
    return;
  }
  const ui::AffineTransform transform = e->transform.concat(ui::AffineTransform::rotation(radians));
  TLK_LOG(logger_, TLKLogLevelInfo, "wb: transform:%@",
          format("[%f, %f, %f, %f, %f, %f]", transform.a, transform.b, transform.c, transform.d, transform.tx,
                 transform.ty));
  auto c = builder().rotate(refsOf({e}), transform);
  editRotate(*c);
  sendLocal(c);
  reselectNewestVersions({e});
  afterSelectionOperation();
}

// Quarter turns: pi/2 here, -pi/2 in rotateLeftSelectedElement.
void TLKWhiteboard::rotateRightSelectedElement() {
  rotateSelectedElementForAngle(std::numbers::pi / 2);
}
void TLKWhiteboard::rotateLeftSelectedElement() {
  rotateSelectedElementForAngle(-std::numbers::pi / 2);
}

// Keeps the selected element pointers, not copies of the elements, and restarts the paste count so
// the next paste lands 0.03 from the originals.
void TLKWhiteboard::copySelectedElement() {
  if (refusedAsDrawDisabled()) return;
  myCopiedElements_ = mySelectedElements_;
  pasteTimes_ = 0;
  actionReport_->handleLocalAction(TLKWhiteboardActionReport::kCopy);
  updatePopMenu();
}

void TLKWhiteboard::pasteCopiedElement() {
  if (refusedAsDrawDisabled()) return;
  if (myCopiedElements_.empty()) return;
  // The offset grows with each paste since the copy: the third paste has pasteTimes_ 2, so d =
  // 0.03 * 3 = 0.09.
  const double d = kPasteStep * (pasteTimes_ + 1);
  if (d > 1) {
    TLK_LOG(logger_, TLKLogLevelWarning, "wb: canel paste because of too many times");
    return;
  }
  // The paste is counted before the sources are checked, so a paste that finds nothing still moves
  // the next offset on.
  ++pasteTimes_;
  // Copies of versions that are gone (erased or undone since the copy) cannot be made by the others.
  std::vector<ElementPtr> sources;
  for (const auto& e : myCopiedElements_) {
    if (elements_.indexOf(e.get())) sources.push_back(e);
  }
  if (sources.empty()) return;
  ui::Rect area = ui::Rect::null();
  for (const auto& e : sources) area = area.unionWith(e->rectWithOffset().offsetBy(d, d));
  // Reserves the eids the paste will take: first goes into the command, and currentEid_ moves to
  // what TLKPastedEid gives for first and the source count.
  const int32_t first = currentEid_;
  currentEid_ = TLKPastedEid(first, sources.size());
  auto c = builder().paste(first, area, refsOf(sources), d);
  const size_t before = elements_.size();
  editPaste(*c);
  sendLocal(c);
  // Selects exactly the elements editPaste appended, found from the list size taken before it.
  setSelection(std::vector<ElementPtr>(elements_.all().begin() + static_cast<std::ptrdiff_t>(before),
                                       elements_.all().end()));
  actionReport_->handleLocalAction(TLKWhiteboardActionReport::kPaste);
  afterSelectionOperation();
}

// Returns false when drawing is refused, the image is null, or scaling or JPEG encoding fails.
// Otherwise it adds a picture element and sends it.
bool TLKWhiteboard::drawImage(const std::shared_ptr<const ui::Image>& image, const ui::Rect& rect) {
  if (refusedAsDrawDisabled() || !image) return false;
  std::shared_ptr<const ui::Image> picture = image;
  const double longer = std::max(image->pixelWidth(), image->pixelHeight());
  const double shorter = std::min(image->pixelWidth(), image->pixelHeight());
  if (longer > kPictureLongSide && shorter > kPictureShortSide) {
    picture = redrawn(*image, std::max(kPictureLongSide / longer, kPictureShortSide / shorter));
  }
  auto bytes = picture ? ui::encodeJPEG(*picture, kPictureQuality) : std::nullopt;
  if (!bytes) {
    TLK_LOG(logger_, TLKLogLevelWarning, "wb: error drawImage");
    return false;
  }
  TLK_LOG(logger_, TLKLogLevelInfo, "wb: drawImage with datasize:%d imageSize:%@, scaledSize:%@",
          static_cast<int>(bytes->size()), ui::Rect{{}, image->size()}.description(),
          ui::Rect{{}, picture->size()}.description());
  // Without a board height, the view is taken as a square of viewWidth_.
  const ui::Size view = boardSize().height > 0 ? boardSize() : ui::Size{viewWidth_, viewWidth_};
  ui::Size shown = picture->size();
  // Example: a view of 1000x800 and a picture of 1280x640 give min(1, 0.742, 1.19) = 0.742, so
  // 950x475, centred at (25, 162.5) when rect is null.
  const double fit = std::min({1.0, view.width * kPictureViewShare / std::max(shown.width, 1.0),
                               view.height * kPictureViewShare / std::max(shown.height, 1.0)});
  shown = {shown.width * fit, shown.height * fit};
  const ui::Rect at = rect.isNull()
                          ? ui::Rect::make((view.width - shown.width) / 2, (view.height - shown.height) / 2,
                                           shown.width, shown.height)
                          : rect;
  auto e = std::make_shared<TLKWhiteboardElement>();
  e->whiteboard = weak_from_this();
  e->type = TLKWhiteboardElementTypeImage;
  e->status = TLKWhiteboardElementStatusNormal;
  e->wbid = wbid_;
  e->eid = currentEid_++;
  e->uid = uid_;
  e->data = std::make_shared<TLKWhiteboardElement::Bytes>(*bytes);
  // The local image is decoded from the JPEG bytes, so this board shows the encoded picture rather
  // than the original.
  e->image = ui::decodeImage(*bytes);
  auto c = builder().picture(e->eid, normRect(at), *bytes);
  // rect and timestamp come from the command, so the local element matches what is sent.
  e->rect = c->rect();
  e->timestamp = c->timestamp();
  elements_.append(e);
  display_->drawToCacheForElement(*e);
  display_->drawCell();
  sendLocal(c);
  // The bytes are also cached on disk, keyed by session, board, uid and eid, but only when a
  // temporary directory is set.
  if (!tmpPath_.empty()) {
    const auto path = TLKPictureCachePath(tmpPath_, sessionId_, wbid_, e->uid, e->eid);
    TLKWriteFileAtomically(path, *bytes);
    TLK_LOG(logger_, TLKLogLevelInfo, "wb: draw image, save image cache:%@", path.string());
  }
  return true;
}

}  // namespace tlk
