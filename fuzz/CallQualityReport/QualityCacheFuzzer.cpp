#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "CallQualityReport/TLKCallDataCache.h"
#include "Runtime/Dict.h"

// The cache file as a restarted client finds it on disk.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path documents =
      std::filesystem::temp_directory_path() / ("tlk-fuzz-cache-" + std::to_string(::getpid()));
  static const tlk::TLKCallDataCache cache(documents);
  std::filesystem::create_directories(documents);
  {
    std::ofstream out(cache.calldataCacheFile(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  const auto reports = cache.load();
  for (const auto& report : reports) {
    if (!report.is_object()) std::abort();
  }
  // What was loaded stores and loads back the same.
  if (!reports.empty()) {
    if (cache.store(reports)) std::abort();
    if (cache.load() != reports) std::abort();
  }
  return 0;
}
