#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Runtime/Dict.h"
#include "Transport/TLKLog.h"
#include "Transport/TLKSignalPacket.h"

namespace tlk {

// Types of call signals (packet key "g").
enum TLKCallSignalType : uint16_t {
  TLKCallSignalNull = 0,
  TLKCallSignalInvite = 1,
  TLKCallSignalSidRequest = 2,
  TLKCallSignalSidCreated = 3,
  TLKCallSignalRing = 4,
  TLKCallSignalServerRing = 5,
  TLKCallSignalAccept = 6,
  TLKCallSignalReject = 7,
  TLKCallSignalCancel = 8,
  TLKCallSignalEnd = 9,
  TLKCallSignalBusy = 10,
  TLKCallSignalMemberOperation = 20,
  TLKCallSignalMemberState = 21,
  TLKCallSignalMemberStateRequest = 22,
  TLKCallSignalExtensionOp = 24,
  TLKCallSignalStateSync = 30,
  TLKCallSignalStateInfo = 31,
  TLKCallSignalNewRelays = 32,
};

// Uid that stands for the server in "f" and "t".
inline constexpr int64_t TLKServerUid = -1;

// One call signal (category 1): drives the call state machine.
struct TLKCallSignal {
  static constexpr uint32_t kDefaultTtl = 40;

  TLKCallSignal() = default;
  TLKCallSignal(uint16_t signal, int64_t from, int64_t to, int64_t session_id)
      : signal(signal), from(from), to(to), session_id(session_id) {}

  // A packet with "c" = 1 and "g", "f", "t", "s", "l", plus "o" and "i" when present. "ts" and "id"
  // are the transport service's to stamp.
  TLKSignalPacket packetOfCallSignal() const;
  // None, with a level-1 log line, for a packet of another category or with a missing or invalid key.
  static std::optional<TLKCallSignal> signalFromPacket(const TLKSignalPacket& packet, TLKLogger& logger);

  // The type's name, none for a number without one.
  std::optional<std::string_view> signalString() const;

  uint16_t signal = TLKCallSignalNull;
  // Delivery path of a received signal; never written into a packet.
  uint16_t source = TLKSignalSourceChannel;
  uint32_t ttl = kDefaultTtl;  // seconds
  int64_t from = 0;
  int64_t to = 0;
  int64_t session_id = 0;
  // Server milliseconds of sending; 0 when the packet had none.
  int64_t timestamp = 0;
  std::optional<std::string> uuid;
  std::optional<Dict> option;
  std::optional<Dict> info;
};

}  // namespace tlk
