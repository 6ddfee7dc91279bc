#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tlk {

// Whole boards travel as lists of length-prefixed items: a sync reply's board data in three
// tagged sections, and a group push's pieces as bare item lists.
enum TLKWhiteboardSyncSection : uint8_t {
  TLKWhiteboardSyncSectionElements = 1,
  TLKWhiteboardSyncSectionUndoCommands = 2,
  TLKWhiteboardSyncSectionRedoCommands = 3,
};

// Uncompressed size above which a group push starts a new piece.
inline constexpr size_t kTLKGroupElementsPieceBytes = 0x80000;
// Largest board data or group piece inflated from the wire: well above any real board, and small
// enough that a hostile payload cannot exhaust memory.
inline constexpr size_t kTLKMaxInflatedBoardBytes = 256u << 20;

// A big-endian 32-bit length, then the item.
void TLKAppendSyncItem(std::vector<uint8_t>& out, std::span<const uint8_t> item);
// A section header: the tag and a big-endian 32-bit item count.
void TLKAppendSyncSectionHeader(std::vector<uint8_t>& out, uint8_t tag, uint32_t count);

// Reads headers and items back, never past the end of the buffer.
class TLKSyncItemReader {
 public:
  enum class Item { Ok, NoLength, TooLong };
  struct Header {
    uint8_t tag;
    uint32_t count;
  };

  explicit TLKSyncItemReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  size_t remaining() const { return bytes_.size() - pos_; }
  // Absent when fewer than 5 bytes remain.
  std::optional<Header> header();
  // On Ok, `item` holds the next item; otherwise nothing is consumed.
  Item item(std::span<const uint8_t>& item);

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

// Packs items into pieces of at most `limit` bytes of item data each. A new piece starts when the
// next item would overflow the current one, so an item larger than `limit` travels alone (after an
// empty first piece when it comes first, which still carries the push's marker).
std::vector<std::vector<uint8_t>> TLKPackSyncItems(const std::vector<std::vector<uint8_t>>& items,
                                                   size_t limit = kTLKGroupElementsPieceBytes);

}  // namespace tlk
