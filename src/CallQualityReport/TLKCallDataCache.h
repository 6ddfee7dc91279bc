#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Runtime/DictFwd.h"

namespace tlk {

// The file "pxCallData" in the documents directory: finished reports not yet accepted by the
// server, kept across restarts as a JSON array.
class TLKCallDataCache {
 public:
  // `documentsDirectory` absent: the home directory's "Documents"; an empty path: no file at all, so
  // reports not yet accepted are kept in memory only (fuzzers and tools that must not touch the disk).
  explicit TLKCallDataCache(std::optional<std::filesystem::path> documentsDirectory = std::nullopt);

  // Empty when there is no file.
  const std::filesystem::path& calldataCacheFile() const { return file_; }
  // Far more than the reports a device keeps between uploads; a larger file is not ours to read.
  static constexpr uintmax_t kMaxFileBytes = 16 * 1024 * 1024;

  // The stored reports; empty when the file is missing, unreadable or larger than kMaxFileBytes.
  std::vector<Dict> load() const;
  // Written to a temporary file and renamed over the old one, so a crash mid-write loses nothing.
  // Returns the error text on failure.
  std::optional<std::string> store(const std::vector<Dict>& reports) const;
  std::optional<std::string> remove() const;

 private:
  std::filesystem::path file_;
};

}  // namespace tlk
