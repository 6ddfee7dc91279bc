#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Call/TLKCallSignal.h"
#include "Call/TLKCheckCustomSignalLost.h"
#include "Call/TLKCustomSignal.h"
#include "Runtime/Dict.h"
#include "Runtime/NotificationCenter.h"
#include "Runtime/SimRuntime.h"
#include "Transport/TLKLog.h"

// A received packet dictionary through both signal parsers. What parses must write back to a packet
// that parses to the same dictionary, and a custom signal's sequence number must pass the lost-signal
// check (a far-off number once froze it).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static tlk::TLKLogger logger;  // no sinks: parsing logs stay in memory
  auto d = tlk::dict::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!d) return 0;
  const tlk::TLKSignalPacket packet(*d, static_cast<uint16_t>(size));

  if (auto call = tlk::TLKCallSignal::signalFromPacket(packet, logger)) {
    const auto written = call->packetOfCallSignal();
    auto again = tlk::TLKCallSignal::signalFromPacket(written, logger);
    if (!again || again->packetOfCallSignal().signalDict != written.signalDict) std::abort();
    (void)call->signalString();
  }

  if (auto custom = tlk::TLKCustomSignal::signalFromPacket(packet, logger)) {
    const auto written = custom->packetOfCustomSignal();
    auto again = tlk::TLKCustomSignal::signalFromPacket(written, logger);
    if (!again || again->packetOfCustomSignal().signalDict != written.signalDict) std::abort();

    tlk::SimRuntime rt;
    tlk::NotificationCenter notifications;
    tlk::TLKCheckCustomSignalLost lost(rt.clock(), logger, notifications);
    lost.addReceiveCSSeqId(0);
    lost.addReceiveCSSeqId(custom->cseqId());
    if (lost.lostedCSSeqIds().size() > tlk::TLKCheckCustomSignalLost::kKeptSeqIds) std::abort();
    lost.addMissedCustomSignals(custom->info().value_or(tlk::Dict::object()));
  }
  return 0;
}
