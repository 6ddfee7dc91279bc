/*
 * Implements the signal packet reader and the key writer used for outgoing packets. Each typed
 * read looks its key up in the packet's signal dictionary and falls back to a default value,
 * recording only the first key that fails. isValid then reports that key and logs it. Callers
 * therefore make all their reads first and test validity once at the end.
 */
#include "Call/TLKSignalPacketReader.h"

namespace tlk {

bool TLKSignalPacketReader::hasCategory(int64_t category, const char* mismatchFormat) {
  const auto c = packet_.category();
  // A missing "c" is treated as an invalid key rather than as a category mismatch, so the
  // invalid-key line is logged and the result is false.
  if (!c) {
    markInvalid("c");
    return isValid();
  }
  if (*c != category) {
    // A mismatch only logs; it doesn't mark the packet invalid, so the caller must stop when this
    // returns false.
    TLK_LOG(logger_, TLKLogLevelWarning, mismatchFormat, *c);
    return false;
  }
  return true;
}

bool TLKSignalPacketReader::isAbsent(std::string_view key) const {
  const Dict* v = dict::find(packet_.signalDict, key);
  // A key that is present with a null value counts as absent, so the optional readers return their
  // absent value for it.
  return !v || v->is_null();
}

void TLKSignalPacketReader::markInvalid(std::string_view key) {
  // Later failures don't overwrite the first key, so the log names the earliest problem.
  if (!invalidKey_) invalidKey_ = std::string(key);
}

std::string TLKSignalPacketReader::string(std::string_view key) {
  auto v = dict::getString(packet_.signalDict, key);
  if (!v) markInvalid(key);
  return v.value_or(std::string());
}

std::optional<std::string> TLKSignalPacketReader::optionalString(std::string_view key) {
  if (isAbsent(key)) return std::nullopt;
  return string(key);
}

std::optional<Dict> TLKSignalPacketReader::optionalObject(std::string_view key) {
  if (isAbsent(key)) return std::nullopt;
  const Dict* v = dict::getObject(packet_.signalDict, key);
  // A key that is present but isn't an object, such as a string or a number, makes the packet
  // invalid instead of being read as absent.
  if (!v) {
    markInvalid(key);
    return std::nullopt;
  }
  return *v;
}

bool TLKSignalPacketReader::isValid() {
  // The warning is written on every call while a key is invalid, so each packet should be checked
  // once.
  if (!invalidKey_) return true;
  TLK_LOG(logger_, TLKLogLevelWarning, "signal packet with invalid key %@ dropped: %@", *invalidKey_,
          packet_);
  return false;
}

Dict TLKSignalPacketKeys(uint16_t category, uint16_t signal, int64_t from, int64_t to, int64_t sessionId,
                         uint32_t ttl, const std::optional<Dict>& option, const std::optional<Dict>& info) {
  Dict d = Dict::object();
  d["c"] = category;
  d["g"] = signal;
  d["f"] = from;
  d["t"] = to;
  d["s"] = sessionId;
  d["l"] = ttl;
  // "o" and "i" are left out entirely when absent; they are not written as null.
  if (option) d["o"] = *option;
  if (info) d["i"] = *info;
  return d;
}

}  // namespace tlk
