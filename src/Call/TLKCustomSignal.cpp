/*
 * Builds and parses custom signals of category 100. The constructor takes the sender, the server
 * time and a fresh uuid from the service. packetOfCustomSignal writes the keys shared by both
 * signal kinds, then adds "ts" and "id". signalFromPacket reads every key through one
 * TLKSignalPacketReader, which only records the first bad key, and then checks validity once, so a
 * signal comes back only when all keys parsed.
 */
#include "Call/TLKCustomSignal.h"

#include "Call/TLKSignalPacketReader.h"
#include "Runtime/Uuid.h"
#include "Transport/TLKSdwan.h"

namespace tlk {

TLKCustomSignal::TLKCustomSignal(TLKSdwan& service, int64_t session_id)
    : session_id_(session_id),
      timestamp_(service.serverTimestampMs()),
      uuid_(uuidString(service.runtime().random())) {
  // Without a logged-in account from_ keeps its default of 0.
  if (auto account = service.loginManager().activeAccount()) from_ = account->vuid;
}

TLKSignalPacket TLKCustomSignal::packetOfCustomSignal() const {
  Dict d =
      TLKSignalPacketKeys(TLKSignalCategoryCustom, signal_, from_, to_, session_id_, ttl_, option_, info_);
  d["ts"] = timestamp_;
  d["id"] = uuid_;
  return TLKSignalPacket(std::move(d));
}

std::optional<TLKCustomSignal> TLKCustomSignal::signalFromPacket(const TLKSignalPacket& packet,
                                                                 TLKLogger& logger) {
  TLKSignalPacketReader reader(packet, logger);
  // This also returns false when "c" is missing or not an integer; in that case the reader has
  // already logged the invalid-key line.
  if (!reader.hasCategory(TLKSignalCategoryCustom, "signal category is not custom:%d")) return std::nullopt;
  TLKCustomSignal s;
  // Each read below returns a zero or empty default on failure, so the order of reads doesn't
  // matter; only the isValid check at the end decides.
  s.signal_ = reader.integer<uint16_t>("g");
  s.from_ = reader.integer<int64_t>("f");
  s.to_ = reader.integer<int64_t>("t");
  s.session_id_ = reader.integer<int64_t>("s");
  s.ttl_ = reader.integer<uint32_t>("l");
  s.option_ = reader.optionalObject("o");
  s.info_ = reader.optionalObject("i");
  s.timestamp_ = reader.integer<int64_t>("ts");
  s.uuid_ = reader.string("id");
  // If any key above failed, isValid logs the first failing key once and the half-filled signal is
  // thrown away.
  if (!reader.isValid()) return std::nullopt;
  return s;
}

int64_t TLKCustomSignal::cseqId() const {
  // Returns 0 when there is no info dictionary, or when "cseqId" is missing or is not an integer.
  return info_ ? dict::getInt64(*info_, "cseqId").value_or(0) : 0;
}

}  // namespace tlk
