#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tlk {

class TLKLogger;

// Our own temporary directory, "tlkit-<user id>" under the system's temporary directory, created
// with mode 0700 and refused when another user owns it or it is a symbolic link (then a fresh
// private directory is made instead). Empty when nothing could be made.
std::filesystem::path TLKDefaultTmpPath();

// The creation time of a file, or its modification time where the file system keeps no creation
// time; milliseconds since 1970.
std::optional<int64_t> TLKFileCreationTimeMs(const std::filesystem::path& path);

struct TLKTmpCleanResult {
  int32_t files = 0;
  int64_t bytes = 0;
};

// Removes the files (not directories) of `dir` created more than `maxAgeMs` before `nowMs`, with
// a warning for each one that cannot be read or removed. Absent, with a warning, when the directory
// cannot be listed.
std::optional<TLKTmpCleanResult> TLKCleanTmpDirectory(const std::filesystem::path& dir, int64_t nowMs,
                                                      int64_t maxAgeMs, TLKLogger& logger);

}  // namespace tlk
