#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Platform/UI/Geometry.h"
#include "Runtime/DictFwd.h"

namespace tlk {

class TLKLogger;
class TLKKeyedArchiver;
class TLKKeyedUnarchiver;

enum TLKWhiteboardCommandType : int32_t {
  TLKWhiteboardCommandTypeCreate = 1,
  TLKWhiteboardCommandTypeEdit = 2,
  TLKWhiteboardCommandTypeErase = 3,
  TLKWhiteboardCommandTypeGroupElements = 6,
  TLKWhiteboardCommandTypeOperation = 10,
  TLKWhiteboardCommandTypeUndo = 20,
  TLKWhiteboardCommandTypeRedo = 21,
  TLKWhiteboardCommandTypeReset = 99,
  TLKWhiteboardCommandTypeSyncRequest = 112,
  TLKWhiteboardCommandTypeSyncReply = 113,
};

// One whiteboard command: named values in `dict` (its JSON header on the wire) and an optional
// binary payload. The typed accessors read and write `dict`; values from outside that are missing
// or of the wrong kind read as 0.
class TLKWhiteboardCommand {
 public:
  // An empty command stamped "ts" = `nowMs` (milliseconds since 1970).
  explicit TLKWhiteboardCommand(int64_t nowMs);
  TLKWhiteboardCommand(const TLKWhiteboardCommand& other);
  TLKWhiteboardCommand& operator=(const TLKWhiteboardCommand& other);
  ~TLKWhiteboardCommand();

  // Wire form: 16-bit big-endian length, the JSON of `dict`, then `data`. Null, with a warning, on
  // any header error.
  static std::shared_ptr<TLKWhiteboardCommand> initWithData(std::span<const uint8_t> bytes,
                                                            TLKLogger& logger);
  // Absent, with a warning, when `dict` cannot be written or its JSON exceeds 65535 bytes.
  std::optional<std::vector<uint8_t>> toData(TLKLogger& logger) const;
  // The JSON text followed by "; payload:" and the payload's description, for logs.
  std::optional<std::string> toString(TLKLogger& logger) const;

  static std::shared_ptr<TLKWhiteboardCommand> initWithCoder(const TLKKeyedUnarchiver& coder);
  void encodeWithCoder(TLKKeyedArchiver& coder) const;

  Dict& dict() { return *dict_; }
  const Dict& dict() const { return *dict_; }
  std::optional<std::vector<uint8_t>> data;
  // The closing half of a two-part command, set on the opening half by the undo stack.
  std::shared_ptr<TLKWhiteboardCommand> pairedCommand;

  int32_t command() const;
  void setCommand(int32_t v);
  int32_t etype() const;
  void setEtype(int32_t v);
  int32_t wbid() const;
  void setWbid(int32_t v);
  int64_t uid() const;
  void setUid(int64_t v);
  int32_t eid() const;
  void setEid(int32_t v);
  // 0 more pieces follow, 1 last piece, -1 cancelled.
  int32_t eoe() const;
  void setEoe(int32_t v);
  // "ts"; the local copy is kept in step.
  int64_t timestamp() const;
  void setTimestamp(int64_t v);
  ui::Rect rect() const;
  void setRect(const ui::Rect& r);
  // The identity when absent.
  ui::AffineTransform transform() const;
  void setTransform(const ui::AffineTransform& t);
  int64_t pairedTimestamp() const;
  void setPairedTimestamp(int64_t v);
  // 0 not undoable, 1 undoable alone, 2 one half of a two-part command.
  int32_t undoable() const;
  void setUndoable(int32_t v);

 private:
  TLKWhiteboardCommand();

  std::unique_ptr<Dict> dict_;
  int64_t timestamp_ = 0;
};

}  // namespace tlk
