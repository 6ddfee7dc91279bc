/*
 * Compresses and decompresses whole buffers in gzip form with zlib, one call each; window bits of
 * 15 + 16 select the gzip wrapper in both directions.
 */
#include "Transport/TLKGzip.h"

#include <zlib.h>

#include <algorithm>

namespace tlk {

namespace {
constexpr int kGzipWindowBits = 15 + 16;  // 15-bit window, gzip wrapper
constexpr size_t kChunk = 64 * 1024;
}  // namespace

std::optional<std::vector<uint8_t>> pxGzippedData(std::span<const uint8_t> data) {
  // zlib counts input in 32-bit units, so larger buffers are refused.
  if (data.size() > UINT32_MAX) return std::nullopt;
  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return std::nullopt;
  // deflateBound gives the worst-case size, so a single Z_FINISH call must finish; any result
  // other than Z_STREAM_END is a failure.
  std::vector<uint8_t> out(deflateBound(&zs, static_cast<uLong>(data.size())));
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  const size_t written = zs.total_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return std::nullopt;
  out.resize(written);
  return out;
}

std::optional<std::vector<uint8_t>> pxGunzippedData(std::span<const uint8_t> data, size_t maxOutputBytes) {
  // Empty input cannot be a gzip member.
  if (data.empty() || data.size() > UINT32_MAX) return std::nullopt;
  z_stream zs{};
  if (inflateInit2(&zs, kGzipWindowBits) != Z_OK) return std::nullopt;
  std::vector<uint8_t> out;
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (out.size() >= maxOutputBytes) {
      rc = Z_MEM_ERROR;
      break;
    }
    // Output grows in chunks of at most 64 KB and never past the limit: with a 100 KB limit the
    // steps are 64 KB and then 36 KB, and a stream still unfinished after that fails.
    const size_t step = std::min(kChunk, maxOutputBytes - out.size());
    const size_t before = out.size();
    out.resize(before + step);
    zs.next_out = out.data() + before;
    zs.avail_out = static_cast<uInt>(step);
    rc = inflate(&zs, Z_NO_FLUSH);
    // Shrinks the buffer back to what inflate actually wrote.
    out.resize(before + (step - zs.avail_out));
    if (rc == Z_STREAM_END) break;
    // Z_BUF_ERROR with input left means the output was full; with no input left the data is cut short.
    if (rc != Z_OK && !(rc == Z_BUF_ERROR && zs.avail_in > 0 && zs.avail_out == 0)) break;
    // If all input was taken and room is left but the stream has not ended, the data stops early.
    if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out > 0) {
      rc = Z_DATA_ERROR;  // truncated stream
      break;
    }
  }
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

}  // namespace tlk
