/*
 * Makes BlockBuffers whose owner_ decides how long the bytes live. It is null for borrowed memory,
 * the shared vector for owned data, or the parent block for a sub-view.
 */
#include "Platform/Codec/BlockBuffer.h"

namespace tlk::codec {

std::shared_ptr<BlockBuffer> BlockBuffer::createWithMemoryBlock(std::span<const uint8_t> memory) {
  return std::shared_ptr<BlockBuffer>(new BlockBuffer(memory, nullptr));
}

std::shared_ptr<BlockBuffer> BlockBuffer::createWithData(std::vector<uint8_t> data) {
  // The span points into the vector held by the shared_ptr, so moving the pointer keeps the
  // address valid.
  auto owned = std::make_shared<const std::vector<uint8_t>>(std::move(data));
  std::span<const uint8_t> bytes(*owned);
  return std::shared_ptr<BlockBuffer>(new BlockBuffer(bytes, std::move(owned)));
}

std::shared_ptr<BlockBuffer> BlockBuffer::createReferencing(std::shared_ptr<const BlockBuffer> parent,
                                                            size_t offset, size_t length) {
  // Written as a subtraction so that offset + length cannot overflow. With a 10-byte parent,
  // offset 4 and length 6 pass, but length 7 gives null.
  if (!parent || offset > parent->dataLength() || length > parent->dataLength() - offset) return nullptr;
  auto bytes = parent->dataPointer().subspan(offset, length);
  return std::shared_ptr<BlockBuffer>(new BlockBuffer(bytes, std::move(parent)));
}

}  // namespace tlk::codec
