#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Runtime/Dict.h"
#include "Transport/TLKLog.h"
#include "Transport/TLKSignalPacket.h"

namespace tlk {

// The keys both signal kinds write: "c", "g", "f", "t", "s", "l", and "o" and "i" when present.
Dict TLKSignalPacketKeys(uint16_t category, uint16_t signal, int64_t from, int64_t to, int64_t sessionId,
                         uint32_t ttl, const std::optional<Dict>& option, const std::optional<Dict>& info);

// Reads the keys of a received signal packet, which comes from a peer or the server. A key that is
// missing, of the wrong kind or out of its width's range makes the whole packet invalid; an optional
// key may be absent or null. Nothing throws.
class TLKSignalPacketReader {
 public:
  TLKSignalPacketReader(const TLKSignalPacket& packet, TLKLogger& logger)
      : packet_(packet), logger_(logger) {}

  // Whether "c" is `category`. Logs `mismatchFormat` (with the category number) when it is another
  // number, or the invalid-key line when "c" is no integer.
  bool hasCategory(int64_t category, const char* mismatchFormat);

  template <typename T>
  T integer(std::string_view key) {
    auto v = dict::getInt<T>(packet_.signalDict, key);
    if (!v) markInvalid(key);
    return v.value_or(T{});
  }
  template <typename T>
  T optionalInteger(std::string_view key, T absent) {
    if (isAbsent(key)) return absent;
    return integer<T>(key);
  }
  std::string string(std::string_view key);
  std::optional<std::string> optionalString(std::string_view key);
  std::optional<Dict> optionalObject(std::string_view key);

  // True when every key read so far was valid; otherwise logs the first invalid one (level 1).
  bool isValid();

 private:
  bool isAbsent(std::string_view key) const;
  void markInvalid(std::string_view key);

  const TLKSignalPacket& packet_;
  TLKLogger& logger_;
  std::optional<std::string> invalidKey_;
};

}  // namespace tlk
