#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Platform/UI/Geometry.h"

namespace tlk {

class Runtime;
class TLKLogger;
class TLKWhiteboardCommand;
class TLKWhiteboardDelegate;

// What elements and the data engine need of a whiteboard. The board view implements it; elements
// hold it weakly.
class TLKWhiteboardBoard {
 public:
  virtual ~TLKWhiteboardBoard() = default;

  // Normalised geometry times the view width (both axes).
  virtual ui::Point unNormPoint(ui::Point p) const = 0;
  virtual ui::Rect unNormRect(const ui::Rect& r) const = 0;
  // View width × size / 1000, at least one device pixel.
  virtual double lineWidthOfSize(int32_t size) const = 0;
  // Font point size: view width × size / 1000.
  virtual double textSizeOfSize(int32_t size) const = 0;
  // Font family for all text; none for the system font.
  virtual std::optional<std::string> currentTextFont() const = 0;
  // Device pixels per point.
  virtual double screenScale() const = 0;

  // Where cached pictures live and what names them.
  virtual std::filesystem::path tmpPath() const = 0;
  virtual int64_t sessionId() const = 0;
  virtual int32_t wbid() const = 0;
  // Asks another member for a picture's bytes.
  virtual void syncDataOfEid(int32_t eid, int64_t uid, int32_t times) = 0;
  // 1: label elements being changed by others with the member's nickname.
  virtual int32_t userActivityTrackMode() const = 0;
  virtual std::string nickNameOfUid(int64_t uid) = 0;

  virtual Runtime& runtime() = 0;
  virtual TLKLogger& logger() = 0;

  // Set by the data engine on registration.
  virtual void setDelegate(std::weak_ptr<TLKWhiteboardDelegate> delegate) = 0;
  virtual void setUid(int64_t uid) = 0;
  virtual void setSessionId(int64_t sessionId) = 0;
  // A peer's command, on the main queue.
  virtual void receiveCommand(std::shared_ptr<TLKWhiteboardCommand> command) = 0;
};

}  // namespace tlk
