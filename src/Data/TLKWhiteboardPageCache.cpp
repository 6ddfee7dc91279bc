/*
 * Helpers for page caches kept on disk. They build a cache file's path from session, board and
 * page, save a picture there as PNG, load it back at a given scale, and describe any cache entry
 * for logs.
 */
#include "Data/TLKWhiteboardPageCache.h"

#include "Data/TLKWhiteboardPictureCache.h"
#include "Platform/UI/ImageCodec.h"
#include "Runtime/Format.h"

namespace tlk {

std::filesystem::path TLKPageCacheFilePath(const std::filesystem::path& tmpPath, int64_t sessionId,
                                           int32_t wbid, int32_t page) {
  return tmpPath / format("cache_%lld_%d_%d", sessionId, wbid, page);
}

bool TLKSavePageCacheFile(const ui::Image& picture, const std::filesystem::path& path) {
  auto png = ui::encodePNG(picture);
  return png && TLKWriteFileAtomically(path, *png);
}

std::shared_ptr<const ui::Image> TLKLoadPageCacheFile(const std::filesystem::path& path, double scale) {
  auto bytes = TLKReadPictureCache(path);
  if (!bytes) return nullptr;
  return ui::decodeImage(*bytes, scale);
}

std::string TLKDescribePageCacheEntry(const TLKWhiteboardPageCacheEntry* entry) {
  if (!entry) return "(null)";
  if (auto* text = std::get_if<std::string>(entry)) return *text;
  // An entry that is not text holds the picture alternative; a null picture is described like a
  // missing entry.
  const auto& picture = std::get<std::shared_ptr<const ui::Image>>(*entry);
  if (!picture) return "(null)";
  return format("<image %dx%d @%gx>", picture->pixelWidth(), picture->pixelHeight(), picture->scale());
}

}  // namespace tlk
