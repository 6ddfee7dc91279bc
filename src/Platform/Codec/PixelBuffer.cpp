/*
 * Checks the size and format, then lays out one or two planes in a single 64-byte-aligned
 * allocation followed by zeroed tail room. The plane accessors return zero or null for a plane
 * index past the count.
 */
#include "Platform/Codec/PixelBuffer.h"

#include <cstring>
#include <new>

namespace tlk::codec {
namespace {

constexpr size_t kAlignment = 64;
// Tail room: vector code in the codecs may read a little past the last row.
constexpr size_t kTailPadding = 64;

// Rounds up to a multiple of 64: 100 gives 128, and 128 stays 128.
size_t alignUp(size_t n) {
  return (n + kAlignment - 1) / kAlignment * kAlignment;
}

}  // namespace

std::shared_ptr<PixelBuffer> PixelBuffer::create(int width, int height, PixelFormat format) {
  if (width < 1 || height < 1 || width > kMaxDimension || height > kMaxDimension) return nullptr;
  if (format != PixelFormat::NV12FullRange && format != PixelFormat::BGRA) return nullptr;
  return std::shared_ptr<PixelBuffer>(new PixelBuffer(width, height, format));
}

PixelBuffer::PixelBuffer(int width, int height, PixelFormat format)
    : width_(width), height_(height), format_(format) {
  if (format == PixelFormat::BGRA) {
    planeCount_ = 1;
    planes_[0] = {width, height, alignUp(size_t(width) * 4), 0};
  } else {
    planeCount_ = 2;
    // Odd sizes round up so that the last column and row keep their chroma: a width of 5 gives 3
    // CbCr pairs, which is 6 bytes, padded to a 64-byte row.
    const int chromaWidth = (width + 1) / 2;
    const int chromaHeight = (height + 1) / 2;
    planes_[0] = {width, height, alignUp(size_t(width)), 0};
    planes_[1] = {chromaWidth, chromaHeight, alignUp(size_t(chromaWidth) * 2), 0};
    // Chroma starts right after the luma rows; because every row length is a multiple of 64, this
    // offset stays aligned.
    planes_[1].offset = planes_[0].bytesPerRow * size_t(height);
  }
  const Plane& last = planes_[planeCount_ - 1];
  dataSize_ = last.offset + last.bytesPerRow * size_t(last.height);
  data_ = static_cast<uint8_t*>(::operator new[](dataSize_ + kTailPadding, std::align_val_t(kAlignment)));
  // Only the tail is zeroed; the picture bytes start uninitialised.
  std::memset(data_ + dataSize_, 0, kTailPadding);
}

PixelBuffer::~PixelBuffer() {
  ::operator delete[](data_, std::align_val_t(kAlignment));
}

int PixelBuffer::widthOfPlane(size_t plane) const {
  return plane < planeCount_ ? planes_[plane].width : 0;
}

int PixelBuffer::heightOfPlane(size_t plane) const {
  return plane < planeCount_ ? planes_[plane].height : 0;
}

size_t PixelBuffer::bytesPerRowOfPlane(size_t plane) const {
  return plane < planeCount_ ? planes_[plane].bytesPerRow : 0;
}

uint8_t* PixelBuffer::baseAddressOfPlane(size_t plane) {
  return plane < planeCount_ ? data_ + planes_[plane].offset : nullptr;
}

const uint8_t* PixelBuffer::baseAddressOfPlane(size_t plane) const {
  return plane < planeCount_ ? data_ + planes_[plane].offset : nullptr;
}

}  // namespace tlk::codec
