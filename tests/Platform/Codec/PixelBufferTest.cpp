/*
 * Checks the layout PixelBuffer::create gives: the plane count per format, row strides that are
 * multiples of 64 bytes, and a first plane at a 64-byte-aligned address. It also checks that odd
 * sizes round chroma up and that chroma lies after the whole luma plane inside one allocation.
 * Sizes that are zero, negative or over kMaxDimension, and unknown formats, are refused with null.
 */
#include "Platform/Codec/PixelBuffer.h"

#include <gtest/gtest.h>

namespace tlk::codec {
namespace {

TEST(PixelBufferTest, PlanesCoverThePictureWithAlignedRows) {
  struct Case {
    int width, height;
    PixelFormat format;
    size_t planes;
    int chromaWidth, chromaHeight;
  };
  const Case cases[] = {
      {640, 480, PixelFormat::NV12FullRange, 2, 320, 240},
      {1279, 719, PixelFormat::NV12FullRange, 2, 640, 360},  // odd sizes round chroma up
      {1, 1, PixelFormat::NV12FullRange, 2, 1, 1},
      {333, 20, PixelFormat::BGRA, 1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    auto buffer = PixelBuffer::create(c.width, c.height, c.format);
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(buffer->planeCount(), c.planes);
    // NV12 luma uses one byte per pixel and BGRA four, so 333 BGRA pixels need at least 1332 bytes
    // per row, hence at least 1344 once the stride is a multiple of 64.
    const size_t bytesPerPixel = c.format == PixelFormat::BGRA ? 4 : 1;
    EXPECT_GE(buffer->bytesPerRowOfPlane(0), size_t(c.width) * bytesPerPixel);
    EXPECT_EQ(buffer->bytesPerRowOfPlane(0) % 64, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer->baseAddressOfPlane(0)) % 64, 0u);
    if (c.planes == 2) {
      EXPECT_EQ(buffer->widthOfPlane(1), c.chromaWidth);
      EXPECT_EQ(buffer->heightOfPlane(1), c.chromaHeight);
      // Interleaved chroma takes two bytes per chroma sample, so 640 chroma columns need at least
      // 1280 bytes per row.
      EXPECT_GE(buffer->bytesPerRowOfPlane(1), size_t(c.chromaWidth) * 2);
      // The chroma plane starts after the whole luma plane and ends within the allocation.
      EXPECT_GE(buffer->baseAddressOfPlane(1),
                buffer->baseAddressOfPlane(0) + buffer->bytesPerRowOfPlane(0) * c.height);
      EXPECT_LE(buffer->baseAddressOfPlane(1) + buffer->bytesPerRowOfPlane(1) * c.chromaHeight,
                buffer->data() + buffer->dataSize());
    }
    // Every byte of every plane is writable (ASan checks the bounds).
    for (size_t p = 0; p < buffer->planeCount(); ++p) {
      uint8_t* base = buffer->baseAddressOfPlane(p);
      // Writes the last byte of each plane; an index past the allocation would be caught by
      // AddressSanitizer.
      base[buffer->bytesPerRowOfPlane(p) * buffer->heightOfPlane(p) - 1] = 0xAB;
    }
    // Asking for a plane one past the last returns null.
    EXPECT_EQ(buffer->baseAddressOfPlane(c.planes), nullptr);
  }
}

TEST(PixelBufferTest, RefusesSizesOutOfRange) {
  // kMaxDimension + 1 is the first width over the limit.
  const std::pair<int, int> sizes[] = {{0, 10}, {10, 0}, {-4, 4}, {PixelBuffer::kMaxDimension + 1, 8}};
  for (auto [w, h] : sizes) {
    EXPECT_EQ(PixelBuffer::create(w, h, PixelFormat::NV12FullRange), nullptr) << w << "x" << h;
  }
  // A value cast to PixelFormat that the buffer does not handle is refused with null.
  EXPECT_EQ(PixelBuffer::create(16, 16, PixelFormat(0x1234)), nullptr);
}

}  // namespace
}  // namespace tlk::codec
