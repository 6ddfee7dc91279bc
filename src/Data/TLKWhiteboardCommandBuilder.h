#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Data/TLKWhiteboardCommandKeys.h"
#include "Platform/UI/Geometry.h"

namespace tlk {

class TLKWhiteboardCommand;

// Builds the commands a board sends, stamped with the time and addressed with the board id and the
// sender's uid, in the key catalogue's layout.
struct TLKWhiteboardCommandBuilder {
  using CommandPtr = std::shared_ptr<TLKWhiteboardCommand>;
  using Refs = std::vector<TLKWhiteboardVersionRef>;

  // Where a piece sits in a streamed stroke or text: the first opens the undoable pair, the last
  // (or a cancel) closes it by naming the first's "ts".
  enum class Piece { First, Middle, Last, Cancel };

  int64_t nowMs = 0;
  int32_t wbid = 0;
  int64_t uid = 0;

  CommandPtr make(int32_t type) const;

  CommandPtr strokePiece(int32_t etype, int32_t eid, uint32_t color, int32_t size, const ui::Rect& rect,
                         std::span<const ui::Point> points, Piece piece, int64_t openingTs = 0) const;
  CommandPtr textPiece(int32_t eid, uint32_t color, int32_t size, const ui::Rect& rect,
                       const std::string& text, bool append, Piece piece, int64_t openingTs = 0) const;
  CommandPtr picture(int32_t eid, const ui::Rect& rect, std::vector<uint8_t> bytes) const;
  CommandPtr laserPiece(int32_t eid, std::span<const ui::Point> points, std::optional<std::string> img,
                        bool last) const;

  CommandPtr editBegan(const Refs& eids) const;
  CommandPtr editMove(int64_t pts, const std::vector<TLKWhiteboardMovedEntry>& moved) const;
  CommandPtr editEnd(int64_t pts, bool cancel) const;
  CommandPtr lock(const Refs& eids, bool lock) const;
  // "toFront" or "toBack".
  CommandPtr restack(const Refs& eids, bool toFront) const;
  CommandPtr rotate(const Refs& eids, const ui::AffineTransform& transform) const;
  CommandPtr combine(int32_t eid, const ui::Rect& rect, const Refs& eids) const;
  CommandPtr decombine(int32_t eid, const ui::Rect& rect, const Refs& eids) const;
  CommandPtr paste(int32_t eid, const ui::Rect& rect, const Refs& eids, double offset) const;
  CommandPtr erase(const Refs& eids) const;
  CommandPtr scrollTo(ui::Point normalisedOffset, bool animation) const;
  CommandPtr undo(int64_t cuid, int64_t cts) const;
  CommandPtr redo(int64_t cuid, int64_t cts) const;
  CommandPtr reset() const;

 private:
  CommandPtr edit(const char* touch, int32_t undoable) const;
  // A combine or decombine: the group's id and rect with the member versions.
  CommandPtr grouping(const char* touch, int32_t eid, const ui::Rect& rect, const Refs& eids) const;
  CommandPtr withEids(CommandPtr c, const Refs& eids) const;
  void markPiece(TLKWhiteboardCommand& c, int32_t eid, Piece piece, int64_t openingTs) const;
};

}  // namespace tlk
