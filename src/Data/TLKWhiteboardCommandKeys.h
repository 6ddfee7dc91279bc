#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "Platform/UI/Geometry.h"
#include "Runtime/DictFwd.h"

namespace tlk {

// Keys of a command's dictionary besides those of its typed accessors, spelled once.
namespace wbkey {
inline constexpr const char* kEids = "eids";
inline constexpr const char* kEntryEid = "eid";
inline constexpr const char* kEntryEuid = "euid";
inline constexpr const char* kEntryTs = "ts";
inline constexpr const char* kTouch = "touch";
inline constexpr const char* kMoved = "moved";
inline constexpr const char* kDos = "dos";
inline constexpr const char* kCuid = "cuid";
inline constexpr const char* kCts = "cts";
inline constexpr const char* kOp = "op";
inline constexpr const char* kAppend = "append";
inline constexpr const char* kImg = "img";
inline constexpr const char* kLockStatus = "lockStatus";
inline constexpr const char* kColor = "color";
inline constexpr const char* kSize = "size";
inline constexpr const char* kOx = "ox";
inline constexpr const char* kOy = "oy";
inline constexpr const char* kRx = "rx";
inline constexpr const char* kRy = "ry";
inline constexpr const char* kRw = "rw";
inline constexpr const char* kRh = "rh";
inline constexpr const char* kText = "text";
inline constexpr const char* kAnimation = "animation";
inline constexpr const char* kGe = "ge";
inline constexpr const char* kOs = "os";
inline constexpr const char* kZs = "zs";
}  // namespace wbkey

// Values of "touch" in an `Edit`.
namespace wbtouch {
inline constexpr const char* kBegan = "began";
inline constexpr const char* kMove = "move";
inline constexpr const char* kEnd = "end";
inline constexpr const char* kCancel = "cancel";
inline constexpr const char* kLock = "lock";
inline constexpr const char* kUnlock = "unlock";
inline constexpr const char* kToFront = "toFront";
inline constexpr const char* kToBack = "toBack";
inline constexpr const char* kCombine = "combine";
inline constexpr const char* kDecombine = "decombine";
inline constexpr const char* kRotate = "rotate";
inline constexpr const char* kPaste = "paste";
}  // namespace wbtouch

// Value of "op" in an `Operation`.
inline constexpr const char* kTLKWhiteboardOpScrollTo = "scrollTo";
// Values of "op" in a `SyncRequest` or `SyncReply`.
inline constexpr const char* kTLKWhiteboardOpSyncAll = "syncAll";
inline constexpr const char* kTLKWhiteboardOpSyncData = "syncData";

// One entry of "eids": an element version named by its creator, its id and its timestamp.
struct TLKWhiteboardVersionRef {
  int32_t eid = 0;
  int64_t euid = 0;
  int64_t ts = 0;
  friend bool operator==(const TLKWhiteboardVersionRef&, const TLKWhiteboardVersionRef&) = default;
};

// One entry of "moved": new geometry for a working copy; text = the command's text payload applies.
struct TLKWhiteboardMovedEntry {
  int64_t euid = 0;
  int32_t eid = 0;
  std::optional<ui::Point> offset;
  std::optional<ui::Rect> rect;
  bool text = false;
};

// The id of the k-th copy of a paste: counted on from the command's "eid", wrapping rather than
// overflowing.
inline int32_t TLKPastedEid(int32_t first, size_t k) {
  return static_cast<int32_t>(static_cast<uint32_t>(first) + static_cast<uint32_t>(k));
}

// "ox" and "oy" (fixed point, normalised) as an offset in board points of a view `width` wide;
// missing values read as 0.
ui::Point TLKReadScrollOffset(const Dict& dict, double width);

Dict TLKVersionRefJson(const TLKWhiteboardVersionRef& ref);
Dict TLKMovedEntryJson(const TLKWhiteboardMovedEntry& entry);

// "eids" of a dictionary; absent when missing or not an array. Entries that are not objects, and
// keys that are missing or ill-typed, read as 0 so that an entry's position still counts.
std::optional<std::vector<TLKWhiteboardVersionRef>> TLKReadEids(const Dict& dict);
// "moved"; absent when missing or not an array; entries that are not objects are skipped.
std::optional<std::vector<TLKWhiteboardMovedEntry>> TLKReadMoved(const Dict& dict);

}  // namespace tlk
