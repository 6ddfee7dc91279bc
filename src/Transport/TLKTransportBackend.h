#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Transport/TLKQualityCollector.h"
#include "Transport/TLKSignalPacket.h"

namespace tlk {

class TLKSdwan;
class TLKTransportSession;

// What carries a service's traffic: the in-process loopback, the simulated network, later UDP.
// A back end delivers received packets to `service.signalManager().didReceiveSignalPacket`.
//
// Signals: every packet handed to `sendSignal` is acknowledged end to end, resent with a timeout taken
// from the measured round trip (growing at each try, bounded in tries and time) and delivered once
// (repeats recognised by the packet's "id"), within a bounded delay; one that still cannot be delivered
// is reported through `service.signalManager().didFailToSendSignal`, never silently lost. Received
// signals likewise reach the service once. Media and probes of a transport session are best effort:
// unacknowledged, possibly lost, duplicated or reordered; its data channel is reliable and ordered
// (see TLKTransportSession::sendData).
class TLKTransportBackend {
 public:
  virtual ~TLKTransportBackend() = default;

  // Called by the service when it is built, and when it goes away.
  virtual void attach(TLKSdwan& service) = 0;
  virtual void detach() = 0;

  // `to` is set for custom signals; call signals are routed by their own "t".
  virtual void sendSignal(const TLKSignalPacket& packet, std::optional<int64_t> to) = 0;
  virtual std::shared_ptr<TLKTransportSession> newTransportSession(int64_t sessionId,
                                                                   const std::vector<std::string>& relays,
                                                                   int32_t type) = 0;
  virtual std::vector<std::string> selectedUdpRelays() const = 0;
  // Server clock minus local wall clock.
  virtual int64_t serverClockOffsetMs() const { return 0; }
  virtual void resetSignalChannel() {}
  virtual bool isAppInBackground() const { return false; }
  virtual std::string signalChannelStatistics() const { return {}; }

  // Quality reporting of the logged-in account. A back end without a quality server refuses uploads
  // and names no real-time report server.
  virtual void getRealtimeReportAddress(const std::vector<std::string>& /*ignoreList*/,
                                        TLKAddressCompletion completion) {
    completion({}, 0);
  }
  virtual void reportCallQuality(const Dict& /*reports*/, TLKUploadCompletion completion) {
    completion(false);
  }
  virtual void reportFrameData(const Dict& /*frameData*/, TLKUploadCompletion completion) {
    completion(false);
  }
};

}  // namespace tlk
