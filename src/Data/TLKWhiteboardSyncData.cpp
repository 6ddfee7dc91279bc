/*
 * Frames the board sync wire format. Each item is a big-endian 32-bit length followed by its
 * bytes, and each section opens with a one-byte tag and a 32-bit count. TLKPackSyncItems writes
 * items through TLKAppendSyncItem, and TLKSyncItemReader walks a buffer with a cursor that moves
 * only on success.
 */
#include "Data/TLKWhiteboardSyncData.h"

#include "Data/TLKFixedPoint.h"

namespace tlk {

void TLKAppendSyncItem(std::vector<uint8_t>& out, std::span<const uint8_t> item) {
  TLKAppendBE32(out, static_cast<uint32_t>(item.size()));
  out.insert(out.end(), item.begin(), item.end());
}

void TLKAppendSyncSectionHeader(std::vector<uint8_t>& out, uint8_t tag, uint32_t count) {
  out.push_back(tag);
  TLKAppendBE32(out, count);
}

std::optional<TLKSyncItemReader::Header> TLKSyncItemReader::header() {
  if (remaining() < 5) return std::nullopt;
  Header h{bytes_[pos_], TLKReadBE32(bytes_.data() + pos_ + 1)};
  pos_ += 5;
  return h;
}

TLKSyncItemReader::Item TLKSyncItemReader::item(std::span<const uint8_t>& item) {
  if (remaining() < 4) return Item::NoLength;
  const uint32_t length = TLKReadBE32(bytes_.data() + pos_);
  // The 4 is subtracted only after the check above, so it cannot wrap, and a length near 2^32
  // never has 4 added to it.
  if (length > remaining() - 4) return Item::TooLong;
  item = bytes_.subspan(pos_ + 4, length);
  pos_ += 4 + length;
  return Item::Ok;
}

std::vector<std::vector<uint8_t>> TLKPackSyncItems(const std::vector<std::vector<uint8_t>>& items,
                                                   size_t limit) {
  std::vector<std::vector<uint8_t>> pieces;
  if (items.empty()) return pieces;
  pieces.emplace_back();
  for (const auto& item : items) {
    // The 4 counts the length prefix; e.g. with limit 10 and 3 bytes already in the piece, a
    // 4-byte item needs 11 and opens a new piece.
    if (pieces.back().size() + item.size() + 4 > limit) pieces.emplace_back();
    TLKAppendSyncItem(pieces.back(), item);
  }
  return pieces;
}

}  // namespace tlk
