/*
 * Builds per-element cache file names in a temporary directory and reads such files back under a
 * size cap. Writes go to a ".partial" sibling that is renamed into place. The reader and writer
 * share no state.
 */
#include "Data/TLKWhiteboardPictureCache.h"

#include <fstream>
#include <system_error>

#include "Runtime/Format.h"

namespace tlk {

std::filesystem::path TLKPictureCachePath(const std::filesystem::path& tmpPath, int64_t sessionId,
                                          int32_t wbid, int64_t uid, int32_t eid) {
  return tmpPath / format("cache_image_%lld_%d_%lld_%d", sessionId, wbid, uid, eid);
}

std::optional<std::vector<uint8_t>> TLKReadPictureCache(const std::filesystem::path& path) {
  std::error_code ec;
  // Missing files, directories and stat errors all give nullopt, as does any file over 64 MiB.
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size > kTLKMaxPictureCacheBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes(size);
  // A short read gives nullopt rather than a partly filled buffer.
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
    return std::nullopt;
  return bytes;
}

bool TLKWriteFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  std::filesystem::path tmp = path;
  tmp += ".partial";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      // A full disk must not leave the partial file behind.
      std::error_code ignored;
      std::filesystem::remove(tmp, ignored);
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  // When the rename fails, the temporary file is removed as well.
  if (ec) std::filesystem::remove(tmp, ec);
  return !ec;
}

}  // namespace tlk
