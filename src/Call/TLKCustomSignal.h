#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Runtime/Dict.h"
#include "Transport/TLKLog.h"
#include "Transport/TLKSignalPacket.h"

namespace tlk {

class TLKSdwan;

// One custom signal (category 100): the application's own message to another member of the call.
class TLKCustomSignal {
 public:
  static constexpr uint32_t kDefaultTtl = 30;

  // A new signal from the own account (the active account's vuid, 0 without login) in the call with
  // `session_id`, stamped with the service's server time and a fresh uuid.
  TLKCustomSignal(TLKSdwan& service, int64_t session_id);

  // "c" = 100 and all other nine keys ("o" and "i" when present).
  TLKSignalPacket packetOfCustomSignal() const;
  // None, with a level-1 log line, for a packet of another category or with a missing or invalid key.
  static std::optional<TLKCustomSignal> signalFromPacket(const TLKSignalPacket& packet, TLKLogger& logger);

  // Custom signal types have no names.
  std::optional<std::string_view> signalString() const { return std::nullopt; }

  uint16_t signal() const { return signal_; }
  void setSignal(uint16_t signal) { signal_ = signal; }
  uint32_t ttl() const { return ttl_; }  // seconds
  void setTtl(uint32_t ttl) { ttl_ = ttl; }
  int64_t from() const { return from_; }
  int64_t to() const { return to_; }
  void setTo(int64_t to) { to_ = to; }
  int64_t session_id() const { return session_id_; }
  const std::optional<Dict>& option() const { return option_; }
  void setOption(std::optional<Dict> option) { option_ = std::move(option); }
  const std::optional<Dict>& info() const { return info_; }
  void setInfo(std::optional<Dict> info) { info_ = std::move(info); }
  // Server milliseconds at creation.
  int64_t timestamp() const { return timestamp_; }
  const std::string& uuid() const { return uuid_; }
  // The sender's per-session sequence number, info "cseqId"; 0 when absent or not an integer.
  int64_t cseqId() const;

 private:
  TLKCustomSignal() = default;

  uint16_t signal_ = 0;
  uint32_t ttl_ = kDefaultTtl;
  int64_t from_ = 0;
  int64_t to_ = 0;
  int64_t session_id_ = 0;
  std::optional<Dict> option_;
  std::optional<Dict> info_;
  int64_t timestamp_ = 0;
  std::string uuid_;
};

}  // namespace tlk
