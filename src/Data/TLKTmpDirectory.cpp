/*
 * Finds or makes a per-user temporary directory and removes old files from it. TLKDefaultTmpPath
 * first tries a fixed name built from the effective user id and accepts it only as a real
 * directory owned by that user with no group or other access. Otherwise it falls back to a fresh
 * random directory. TLKCleanTmpDirectory walks one level of a directory, ages each entry by
 * TLKFileCreationTimeMs, and counts the files and bytes it removes.
 */
#include "Data/TLKTmpDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "Transport/TLKLog.h"

namespace tlk {

namespace {

bool isOurPrivateDirectory(const std::filesystem::path& dir) {
  struct stat st {};
  // lstat does not follow links, so a symbolic link fails the directory test; a directory owned by
  // anyone else fails as well.
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  // Group or other permission bits are stripped with chmod; if that fails, the directory is
  // refused.
  return (st.st_mode & 077) == 0 || chmod(dir.c_str(), 0700) == 0;
}

}  // namespace

std::filesystem::path TLKDefaultTmpPath() {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return {};
  const std::filesystem::path dir = base / ("tlkit-" + std::to_string(geteuid()));
  // EEXIST lets a directory left from an earlier run be reused, but only after the ownership and
  // mode check.
  if ((mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) && isOurPrivateDirectory(dir)) return dir;
  // Someone else holds that name: take a fresh directory only we can use.
  std::string pattern = (base / "tlkit-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated copy.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  // An empty path when no directory could be made.
  return mkdtemp(buf.data()) ? std::filesystem::path(buf.data()) : std::filesystem::path();
}

std::optional<int64_t> TLKFileCreationTimeMs(const std::filesystem::path& path) {
  struct statx stx {};
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &stx) != 0)
    return std::nullopt;
  // Birth time is used only when the file system reported it in stx_mask.
  const struct statx_timestamp& t = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime : stx.stx_mtime;
  // Example: tv_sec 2 and tv_nsec 750000000 give 2000 + 750 = 2750 ms.
  return t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

std::optional<TLKTmpCleanResult> TLKCleanTmpDirectory(const std::filesystem::path& dir, int64_t nowMs,
                                                      int64_t maxAgeMs, TLKLogger& logger) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  // An empty path is reported as such rather than with the iterator's error.
  if (dir.empty() || ec) {
    TLK_LOG(logger, TLKLogLevelWarning, "wb: tmpPath error:%@", dir.empty() ? "no directory" : ec.message());
    return std::nullopt;
  }
  TLKTmpCleanResult result;
  // increment(ec) stops the loop on a listing error instead of throwing; that error is logged
  // after the loop, and the partial tally is still returned.
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const auto& entry = *it;
    std::error_code entryEc;
    // is_directory follows links, so links to directories are skipped too; an entry whose type
    // cannot be read is not skipped.
    if (entry.is_directory(entryEc)) continue;
    const auto path = entry.path();
    const auto created = TLKFileCreationTimeMs(path);
    // errno here is the one left by the failed statx.
    if (!created) {
      TLK_LOG(logger, TLKLogLevelWarning, "wb: get fileAttributes error:%@ for file:%@", std::strerror(errno),
              path.string());
      continue;
    }
    // A file exactly maxAgeMs old stays: with a day's limit of 86400000, a file created 86400001
    // ms ago is removed.
    if (nowMs - *created <= maxAgeMs) continue;
    // Only regular files add to the byte count, and a size that cannot be read counts as 0, though
    // the file is still removed.
    const uintmax_t size = entry.is_regular_file(entryEc) ? entry.file_size(entryEc) : 0;
    const int64_t counted = entryEc ? 0 : static_cast<int64_t>(size);
    // remove returns false when the file is already gone; that case is warned as not found and is
    // not counted.
    if (!std::filesystem::remove(path, entryEc) || entryEc) {
      TLK_LOG(logger, TLKLogLevelWarning, "wb: remove tmp file error %@ for file:%@",
              entryEc ? entryEc.message() : "not found", path.string());
      continue;
    }
    ++result.files;
    result.bytes += counted;
  }
  if (ec) TLK_LOG(logger, TLKLogLevelWarning, "wb: tmpPath error:%@", ec.message());
  return result;
}

}  // namespace tlk
