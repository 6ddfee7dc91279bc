/*
 * Converts call signals to and from generic signal packets, and names signal types for logs.
 * `packetOfCallSignal` gives the packet only the fields a sender controls; timestamp, uuid and
 * source are left out. `signalFromPacket` first checks the packet's category, then reads every key
 * through one packet reader. A single validity check at the end decides whether a signal comes
 * back at all.
 */
#include "Call/TLKCallSignal.h"

#include "Call/TLKSignalPacketReader.h"
#include "Transport/TLKSignalManager.h"

namespace tlk {

// Category, type, addresses, session, ttl, option and info go into the packet keys in this order.
// `timestamp`, `uuid` and `source` are never written.
TLKSignalPacket TLKCallSignal::packetOfCallSignal() const {
  return TLKSignalPacket(
      TLKSignalPacketKeys(TLKSignalCategoryCall, signal, from, to, session_id, ttl, option, info));
}

std::optional<TLKCallSignal> TLKCallSignal::signalFromPacket(const TLKSignalPacket& packet,
                                                             TLKLogger& logger) {
  TLKSignalPacketReader reader(packet, logger);
  // Stopping here keeps a packet of another category from being read as call keys.
  if (!reader.hasCategory(TLKSignalCategoryCall, "signal category is not call:%d")) return std::nullopt;
  TLKCallSignal s;
  // The required reads do not stop on a failure. Only the `isValid` check after all reads decides
  // the result, so every key is still read first.
  s.signal = reader.integer<uint16_t>("g");
  s.from = reader.integer<int64_t>("f");
  s.to = reader.integer<int64_t>("t");
  s.session_id = reader.integer<int64_t>("s");
  s.ttl = reader.integer<uint32_t>("l");
  // A missing "ts" gives 0, which is the field's "none" value.
  s.timestamp = reader.optionalInteger<int64_t>("ts", 0);
  s.uuid = reader.optionalString("id");
  s.option = reader.optionalObject("o");
  s.info = reader.optionalObject("i");
  // The source comes from how the packet arrived, not from one of its keys.
  s.source = packet.source;
  if (!reader.isValid()) return std::nullopt;
  return s;
}

std::optional<std::string_view> TLKCallSignal::signalString() const {
  switch (signal) {
    case TLKCallSignalNull:
      return "null";
    case TLKCallSignalInvite:
      return "invite";
    case TLKCallSignalSidRequest:
      return "sid_request";
    case TLKCallSignalSidCreated:
      return "sid_created";
    case TLKCallSignalRing:
      return "ring";
    case TLKCallSignalServerRing:
      return "server_ring";
    case TLKCallSignalAccept:
      return "accept";
    case TLKCallSignalReject:
      return "reject";
    case TLKCallSignalCancel:
      return "cancel";
    case TLKCallSignalEnd:
      return "end";
    case TLKCallSignalBusy:
      return "busy";
    case TLKCallSignalMemberOperation:
      return "member_operation";
    case TLKCallSignalMemberState:
      return "member_state";
    case TLKCallSignalMemberStateRequest:
      return "member_state_request";
    case TLKCallSignalExtensionOp:
      return "extension_op";
    case TLKCallSignalStateSync:
      return "state_sync";
    case TLKCallSignalStateInfo:
      return "state_info";
    case TLKCallSignalNewRelays:
      return "new_relays";
    default:
      // Numbers in the gaps of the enum, such as 11 or 23, have no name and give none.
      return std::nullopt;
  }
}

}  // namespace tlk
