#include "Transport/TLKProcessorUsage.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

namespace tlk {

namespace {
std::string readFile(const char* path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads numbers separated by spaces from `text` into `out`, at most `max`.
template <typename Number>
size_t readNumbers(std::string_view text, Number* out, size_t max) {
  size_t n = 0;
  const char* p = text.data();
  const char* end = p + text.size();
  while (n < max) {
    while (p < end && *p == ' ') ++p;
    if (p == end || *p == '\n') break;
    auto [next, ec] = std::from_chars(p, end, out[n]);
    if (ec != std::errc()) break;
    ++n;
    p = next;
  }
  return n;
}

float percent(uint64_t part, uint64_t whole) {
  return std::clamp(100.0f * float(part) / float(whole), 0.0f, 100.0f);
}
}  // namespace

std::optional<TLKProcessorUsage::Ticks> TLKProcessorUsage::parseProcStat(std::string_view text) {
  if (text.substr(0, 4) != "cpu ") return std::nullopt;
  uint64_t columns[10] = {};
  // user nice system idle iowait irq softirq steal (guest time is already inside user)
  const size_t n = readNumbers(text.substr(4), columns, 8);
  if (n < 4) return std::nullopt;
  Ticks t;
  for (size_t i = 0; i < n; ++i) t.total += columns[i];
  t.idle = columns[3] + (n > 4 ? columns[4] : 0);
  return t;
}

std::optional<uint64_t> TLKProcessorUsage::parseSelfStat(std::string_view text) {
  // The command may itself hold spaces and parentheses: the fields start after the last ')'.
  const size_t close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(close + 1);
  // Fields 3 (state) to 15 (stime); the state is a letter, skip it.
  size_t pos = rest.find_first_not_of(' ');
  if (pos == std::string_view::npos) return std::nullopt;
  pos = rest.find(' ', pos);
  if (pos == std::string_view::npos) return std::nullopt;
  int64_t fields[12] = {};  // fields 4 .. 15; some (the terminal's group) may be -1
  if (readNumbers(rest.substr(pos), fields, 12) < 12 || fields[10] < 0 || fields[11] < 0) return std::nullopt;
  return uint64_t(fields[10]) + uint64_t(fields[11]);
}

TLKProcessorUsage::Sample TLKProcessorUsage::between(const Ticks& before, const Ticks& after) {
  const uint64_t total = after.total - before.total;
  const uint64_t idle = after.idle - before.idle;
  Sample s;
  if (total == 0) return s;
  s.deviceLoad = percent(total > idle ? total - idle : 0, total);
  s.selfUsage = percent(after.self - before.self, total);
  return s;
}

TLKProcessorUsage::Sample TLKProcessorUsage::sample() {
  auto now = parseProcStat(readFile("/proc/stat"));
  auto self = parseSelfStat(readFile("/proc/self/stat"));
  std::lock_guard lock(mutex_);
  if (!now || !self) return lastSample_;
  now->self = *self;
  if (now->total > last_.total && now->idle >= last_.idle && now->self >= last_.self)
    lastSample_ = between(last_, *now);
  last_ = *now;
  return lastSample_;
}

}  // namespace tlk
