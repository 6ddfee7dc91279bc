/*
 * Keeps a list of report dictionaries as one JSON array in "pxCallData" under a documents
 * directory, by default $HOME/Documents, or ./Documents when HOME is unset. load returns an empty
 * list for a missing, oversized or malformed file and skips entries that are not objects. store
 * writes a temporary file and renames it over the target. store and remove return an error
 * message, or nothing on success.
 */
#include "CallQualityReport/TLKCallDataCache.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Runtime/Dict.h"

namespace tlk {

namespace {

std::filesystem::path defaultDocumentsDirectory() {
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : ".") / "Documents";
}

}  // namespace

TLKCallDataCache::TLKCallDataCache(std::optional<std::filesystem::path> documentsDirectory) {
  const auto directory = documentsDirectory.value_or(defaultDocumentsDirectory());
  // An empty given directory leaves file_ empty, and every method then returns immediately.
  if (!directory.empty()) file_ = directory / "pxCallData";
}

std::vector<Dict> TLKCallDataCache::load() const {
  if (file_.empty()) return {};
  std::error_code error;
  const auto size = std::filesystem::file_size(file_, error);
  // A file larger than kMaxFileBytes is ignored rather than read.
  if (error || size > kMaxFileBytes) return {};
  std::ifstream in(file_, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  auto parsed = dict::parse(text.str());
  if (!parsed || !parsed->is_array()) return {};
  std::vector<Dict> reports;
  for (auto& report : *parsed) {
    if (report.is_object()) reports.push_back(std::move(report));
  }
  return reports;
}

std::optional<std::string> TLKCallDataCache::store(const std::vector<Dict>& reports) const {
  if (file_.empty()) return std::nullopt;
  std::error_code error;
  std::filesystem::create_directories(file_.parent_path(), error);
  if (error) return error.message();
  // Writing a complete temporary file and renaming it means a failed write leaves the previous
  // file in place.
  const std::filesystem::path temporary = file_.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << Dict(reports).dump();
    // Flushing before the check makes a buffered write error visible before the rename.
    out.flush();
    if (!out) return std::string("write failed");
  }
  std::filesystem::rename(temporary, file_, error);
  if (error) return error.message();
  return std::nullopt;
}

std::optional<std::string> TLKCallDataCache::remove() const {
  if (file_.empty()) return std::nullopt;
  std::error_code error;
  // A missing file is not an error here.
  std::filesystem::remove(file_, error);
  if (error) return error.message();
  return std::nullopt;
}

}  // namespace tlk
