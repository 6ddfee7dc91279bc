#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tlk::codec {

// A run of bytes handed between codec stages, either owned or borrowed from the caller.
class BlockBuffer {
 public:
  // Borrows `memory` without copying: the caller keeps it alive as long as the block is used.
  static std::shared_ptr<BlockBuffer> createWithMemoryBlock(std::span<const uint8_t> memory);
  static std::shared_ptr<BlockBuffer> createWithData(std::vector<uint8_t> data);
  // A view of `length` bytes at `offset` of `parent` that keeps the parent alive; null when out of range.
  static std::shared_ptr<BlockBuffer> createReferencing(std::shared_ptr<const BlockBuffer> parent,
                                                        size_t offset, size_t length);

  std::span<const uint8_t> dataPointer() const { return bytes_; }
  size_t dataLength() const { return bytes_.size(); }

 private:
  BlockBuffer(std::span<const uint8_t> bytes, std::shared_ptr<const void> owner)
      : bytes_(bytes), owner_(std::move(owner)) {}

  std::span<const uint8_t> bytes_;
  std::shared_ptr<const void> owner_;
};

}  // namespace tlk::codec
