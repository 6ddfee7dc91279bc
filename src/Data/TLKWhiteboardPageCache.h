#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "Platform/UI/Image.h"

namespace tlk {

// A page's cache: the rendered finished elements, the text "redraw" (stale), or the path of the PNG
// file the picture was moved to. A page without an entry has no finished element.
using TLKWhiteboardPageCacheEntry = std::variant<std::shared_ptr<const ui::Image>, std::string>;

inline constexpr const char* kTLKPageCacheRedraw = "redraw";

// "cache_<sessionId>_<wbid>_<page>" in the temporary directory.
std::filesystem::path TLKPageCacheFilePath(const std::filesystem::path& tmpPath, int64_t sessionId,
                                           int32_t wbid, int32_t page);
// Writes the picture as PNG through a temporary file; false when nothing usable was written.
bool TLKSavePageCacheFile(const ui::Image& picture, const std::filesystem::path& path);
// The picture back, at `scale` pixels per point; null when the file cannot be read or decoded.
std::shared_ptr<const ui::Image> TLKLoadPageCacheFile(const std::filesystem::path& path, double scale);

// The entry as a log shows it: the text, or a picture's size.
std::string TLKDescribePageCacheEntry(const TLKWhiteboardPageCacheEntry* entry);

}  // namespace tlk
