#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "Data/TLKWhiteboardElementTypes.h"
#include "Platform/UI/BezierPath.h"
#include "Platform/UI/Geometry.h"
#include "Platform/UI/Image.h"
#include "Runtime/DictFwd.h"

namespace tlk {

namespace ui {
class GraphicsContext;
}
class TLKLogger;
class TLKKeyedArchiver;
class TLKKeyedUnarchiver;
class TLKWhiteboardBoard;

// One version of one drawable object on the board: a stroke, a shape, a text, a picture or a group.
// Geometry is in normalised units (board coordinates divided by the view width). Not thread-safe.
class TLKWhiteboardElement : public std::enable_shared_from_this<TLKWhiteboardElement> {
 public:
  using Bytes = std::vector<uint8_t>;
  using ElementList = std::vector<std::shared_ptr<TLKWhiteboardElement>>;

  // Groups nested deeper than this are refused when read from outside, so a small hostile message
  // cannot exhaust the stack.
  static constexpr int kMaxGroupDepth = 32;

  std::weak_ptr<TLKWhiteboardBoard> whiteboard;
  int32_t type = 0;
  int32_t status = 0;
  int32_t lockStatus = 0;
  int32_t wbid = 0;
  int32_t eid = 0;
  int64_t uid = 0;
  int64_t timestamp = 0;
  ui::Point offset;
  ui::Rect rect;
  int32_t color = 0;  // 0xAARRGGBB bits
  int32_t size = 0;
  int32_t pattern = 0;
  // Points (pairs of little-endian 32-bit floats), UTF-8 text or picture bytes; null for none.
  // Shared with clones except for text.
  std::shared_ptr<Bytes> data;
  int32_t selected = 0;
  int64_t selectedUid = 0;
  ui::AffineTransform transform;
  int32_t combineAttribute = 0;
  std::shared_ptr<ElementList> subElements;  // groups only; shared with clones
  ui::Point prevPoint;
  ui::Point prevTouchPoint;
  ui::Rect currentSliceRect;
  std::shared_ptr<const ui::Image> image;
  bool hasPendingRequestForSyncData = false;
  int32_t numRequestForSyncData = 0;
  bool isFirstResponder = false;
  bool touchedRight = false;
  double maxTextWidth = 0;

  // Binary element form. Null, with a warning, when the header cannot be read.
  static std::shared_ptr<TLKWhiteboardElement> initWithData(std::span<const uint8_t> bytes,
                                                            TLKLogger& logger);
  // Without picture bytes.
  std::optional<Bytes> toData(TLKLogger& logger) const;
  // With picture bytes, members in this form too.
  std::optional<Bytes> toGroupElementData(TLKLogger& logger) const;

  // Store form; never fails, missing keys read as 0.
  static std::shared_ptr<TLKWhiteboardElement> initWithJson(const Dict& json, TLKLogger& logger);
  Dict toJson() const;

  // Keyed-archive form; groups lose their members.
  static std::shared_ptr<TLKWhiteboardElement> initWithCoder(const TLKKeyedUnarchiver& coder);
  void encodeWithCoder(TLKKeyedArchiver& coder) const;

  std::shared_ptr<TLKWhiteboardElement> clone(TLKLogger& logger) const;

  bool isActive() const;
  bool isSelected() const { return selected & 1; }
  bool isChangingBySelf() const { return selected & 2; }
  bool isChangingByOthers() const { return selected & 4; }
  void setSelected(bool on) { setBit(1, on); }
  void setChangingBySelf(bool on) { setBit(2, on); }
  void setChangingByOthers(bool on) { setBit(4, on); }

  ui::Rect rectWithOffsetWithoutTransform() const;
  // Bounding box after rotating about the centre of the offset rectangle.
  ui::Rect rectWithOffset() const;

  // The stored points, in order (a trailing partial point is ignored).
  std::vector<ui::Point> points() const;
  static void appendPoint(Bytes& data, ui::Point p);

  // Outline of a stroke type relative to the page origin, in board points; none for other types or
  // without a board.
  std::optional<ui::BezierPath> bezierPathInRect(const ui::Rect& pageRect);
  void renderToCurrentContextInRect(ui::GraphicsContext& context, const ui::Rect& pageRect);
  void renderToCurrentContextInRectWithOnlyRect(ui::GraphicsContext& context, const ui::Rect& pageRect);
  std::shared_ptr<const ui::Image> drawCacheForCombinataionElement();
  ui::Size textSizeBaseWidth(double maxWidth) const;
  ui::Size textSizesingleLine() const;

 private:
  static std::shared_ptr<TLKWhiteboardElement> decode(std::span<const uint8_t> bytes, TLKLogger& logger,
                                                      int depth);
  static std::shared_ptr<TLKWhiteboardElement> decodeJson(const Dict& json, TLKLogger& logger, int depth);
  std::optional<Bytes> encode(bool withPictures, TLKLogger& logger) const;
  void readGroupPayload(std::span<const uint8_t> payload, TLKLogger& logger, int depth);
  void setBit(int32_t bit, bool on) { selected = on ? (selected | bit) : (selected & ~bit); }

  // Drawing helpers (TLKWhiteboardElementDrawing.cpp).
  void renderStroke(ui::GraphicsContext& context, const ui::Rect& pageRect, TLKWhiteboardBoard& board);
  void renderPicture(ui::GraphicsContext& context, const ui::Rect& pageRect, TLKWhiteboardBoard& board,
                     const std::shared_ptr<const ui::Image>& picture);
  void renderText(ui::GraphicsContext& context, const ui::Rect& pageRect, TLKWhiteboardBoard& board);
  void renderNickName(ui::GraphicsContext& context, const ui::Rect& pageRect, TLKWhiteboardBoard& board);
  void strokeSelectionRect(ui::GraphicsContext& context, const ui::Rect& pageRect, TLKWhiteboardBoard& board,
                           double lineWidth, double dash);
  // Picture bytes from the cache file or from another member (TLKWhiteboardElementPicture.cpp).
  void loadPictureIfNeeded(TLKWhiteboardBoard& board);
  std::shared_ptr<const ui::Image> decodedPicture();
};

}  // namespace tlk
