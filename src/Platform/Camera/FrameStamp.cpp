/*
 * Encodes a frame number and a capture time as five 16-bit words, one per row of a 16-column grid.
 * Each cell spans a sixteenth of the width and a twenty-fourth of the height, so the five rows
 * fill the top band. Writing paints each bit as a black or white luma cell. Reading averages the
 * inner half of every cell and thresholds it, then accepts the words only when the fifth equals
 * the XOR of the other four with the salt; if not, it retries with the columns mirrored.
 */
#include "Platform/Camera/FrameStamp.h"

#include <array>
#include <cstring>

namespace tlk::camera {
namespace {

constexpr int kColumns = 16;
constexpr int kRows = 5;  // frame number (2 words), capture time (2 words), check word
constexpr int kCellsDown = 24;
constexpr uint16_t kCheckSalt = 0xA55A;
constexpr uint8_t kBlack = 16, kWhite = 235;

using Words = std::array<uint16_t, kRows>;

// Splits each 32-bit value into its high half, then its low half; frameNumber 0x00012345 gives
// words 0x0001 and 0x2345.
Words wordsOf(FrameStamp stamp) {
  Words w{uint16_t(stamp.frameNumber >> 16), uint16_t(stamp.frameNumber), uint16_t(stamp.captureMs >> 16),
          uint16_t(stamp.captureMs), 0};
  w[4] = uint16_t(w[0] ^ w[1] ^ w[2] ^ w[3] ^ kCheckSalt);
  return w;
}

// Cell bounds in pixels for a picture of the given size.
int cellLeft(int column, int width) {
  // Integer division spreads the rounding over the columns: at width 1280, column 3 spans x 240 to
  // 320, and column 16 gives the right edge.
  return column * width / kColumns;
}
int cellTop(int row, int height) {
  return row * height / kCellsDown;
}

uint8_t lumaAt(const codec::PixelBuffer& p, int x, int y) {
  const uint8_t* base = p.baseAddressOfPlane(0) + size_t(y) * p.bytesPerRowOfPlane(0);
  if (p.pixelFormat() == codec::PixelFormat::NV12FullRange) return base[x];
  const uint8_t* bgra = base + size_t(x) * 4;
  // The three weights sum to 256, so the shift gives a weighted mean in 0..255 of the blue, green
  // and red bytes.
  return uint8_t((29 * bgra[0] + 150 * bgra[1] + 77 * bgra[2]) >> 8);
}

// Mean luma of the middle half of a cell.
double cellLuma(const codec::PixelBuffer& p, int column, int row, bool mirrored) {
  const int w = p.width(), h = p.height();
  int x0 = cellLeft(column, w), x1 = cellLeft(column + 1, w);
  if (mirrored) {
    // In a mirrored picture the cell [x0, x1) lies at [w - x1, w - x0).
    const int m0 = w - x1, m1 = w - x0;
    x0 = m0;
    x1 = m1;
  }
  const int y0 = cellTop(row, h), y1 = cellTop(row + 1, h);
  // Trimming a quarter from each side skips the cell edges, which scaling and coding blur; an
  // 80-pixel cell starting at 240 is sampled from x 260 to 299.
  const int qx = (x1 - x0) / 4, qy = (y1 - y0) / 4;
  double sum = 0;
  int n = 0;
  for (int y = y0 + qy; y < y1 - qy; ++y) {
    for (int x = x0 + qx; x < x1 - qx; ++x) {
      sum += lumaAt(p, x, y);
      ++n;
    }
  }
  return n ? sum / n : 0;
}

std::optional<FrameStamp> readWords(const codec::PixelBuffer& p, bool mirrored) {
  Words w{};
  for (int row = 0; row < kRows; ++row) {
    for (int column = 0; column < kColumns; ++column) {
      // Column 0 carries the highest bit, and 128 lies between the black and white levels written.
      if (cellLuma(p, column, row, mirrored) > 128) w[size_t(row)] |= uint16_t(1u << (kColumns - 1 - column));
    }
  }
  if (uint16_t(w[0] ^ w[1] ^ w[2] ^ w[3] ^ kCheckSalt) != w[4]) return std::nullopt;
  return FrameStamp{uint32_t(w[0]) << 16 | w[1], uint32_t(w[2]) << 16 | w[3]};
}

}  // namespace

void writeFrameStamp(codec::PixelBuffer& picture, FrameStamp stamp) {
  if (picture.pixelFormat() != codec::PixelFormat::NV12FullRange) return;
  const Words words = wordsOf(stamp);
  const int w = picture.width(), h = picture.height();
  for (int row = 0; row < kRows; ++row) {
    for (int y = cellTop(row, h); y < cellTop(row + 1, h); ++y) {
      uint8_t* line = picture.baseAddressOfPlane(0) + size_t(y) * picture.bytesPerRowOfPlane(0);
      for (int column = 0; column < kColumns; ++column) {
        const bool one = words[size_t(row)] >> (kColumns - 1 - column) & 1;
        const int x0 = cellLeft(column, w), x1 = cellLeft(column + 1, w);
        std::memset(line + x0, one ? kWhite : kBlack, size_t(x1 - x0));
      }
    }
  }
  // Each chroma row covers two luma rows, rounded up, so a 150-row band at height 720 clears 75
  // chroma rows. Each row holds interleaved pairs, so it takes twice the plane width in bytes.
  const int chromaRows = (cellTop(kRows, h) + 1) / 2;
  for (int y = 0; y < chromaRows && y < picture.heightOfPlane(1); ++y) {
    uint8_t* line = picture.baseAddressOfPlane(1) + size_t(y) * picture.bytesPerRowOfPlane(1);
    std::memset(line, 128, size_t(picture.widthOfPlane(1)) * 2);
  }
}

std::optional<FrameStamp> readFrameStamp(const codec::PixelBuffer& picture) {
  // Below 16 by 24 pixels some cells would span no pixels.
  if (picture.width() < kColumns || picture.height() < kCellsDown) return std::nullopt;
  if (auto stamp = readWords(picture, false)) return stamp;
  return readWords(picture, true);
}

}  // namespace tlk::camera
