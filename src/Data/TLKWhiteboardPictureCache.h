#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace tlk {

// Largest cached picture read back.
inline constexpr uintmax_t kTLKMaxPictureCacheBytes = 64u << 20;

// "cache_image_<sessionId>_<wbid>_<uid>_<eid>" in the board's temporary directory.
std::filesystem::path TLKPictureCachePath(const std::filesystem::path& tmpPath, int64_t sessionId,
                                          int32_t wbid, int64_t uid, int32_t eid);

// The bytes of a regular file no larger than kTLKMaxPictureCacheBytes; absent otherwise.
std::optional<std::vector<uint8_t>> TLKReadPictureCache(const std::filesystem::path& path);

// Writes through a temporary file in the same directory and renames it over `path`, so readers never
// see a partial file.
bool TLKWriteFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes);

}  // namespace tlk
