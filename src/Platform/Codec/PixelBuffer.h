#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Platform/Codec/CodecTypes.h"

namespace tlk::codec {

enum class PixelFormat : uint32_t {
  NV12FullRange = fourCC("420f"),  // 8-bit Y plane, then one interleaved CbCr plane at half size
  BGRA = fourCC("BGRA"),           // one plane, 4 bytes per pixel
};

// A picture in memory, shared by reference count between capture, codec and views. Planes sit in one
// aligned allocation; rows are padded to 64 bytes so vector code may read whole rows.
class PixelBuffer {
 public:
  static constexpr int kMaxDimension = 16384;

  // Null when the size is not within 1..kMaxDimension or the format is unknown.
  static std::shared_ptr<PixelBuffer> create(int width, int height, PixelFormat format);

  ~PixelBuffer();
  PixelBuffer(const PixelBuffer&) = delete;
  PixelBuffer& operator=(const PixelBuffer&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  PixelFormat pixelFormat() const { return format_; }

  size_t planeCount() const { return planeCount_; }
  // In elements of the plane: pixels for Y and BGRA, CbCr pairs for the chroma plane.
  int widthOfPlane(size_t plane) const;
  int heightOfPlane(size_t plane) const;
  size_t bytesPerRowOfPlane(size_t plane) const;
  uint8_t* baseAddressOfPlane(size_t plane);
  const uint8_t* baseAddressOfPlane(size_t plane) const;

  // The whole allocation, planes included.
  uint8_t* data() { return data_; }
  size_t dataSize() const { return dataSize_; }

 private:
  PixelBuffer(int width, int height, PixelFormat format);

  struct Plane {
    int width = 0;
    int height = 0;
    size_t bytesPerRow = 0;
    size_t offset = 0;
  };

  int width_;
  int height_;
  PixelFormat format_;
  size_t planeCount_ = 0;
  Plane planes_[2];
  uint8_t* data_ = nullptr;
  size_t dataSize_ = 0;
};

}  // namespace tlk::codec
