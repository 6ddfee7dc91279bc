#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "Transport/TLKSignalPacket.h"

namespace tlk::sim {

enum class PacketType {
  Signal,     // signalling, client <-> server
  Media,      // audio, video or data through the relay
  Echo,       // client -> relay round-trip probe
  EchoReply,  // relay -> client
  Report,     // relay -> client: what the relay measured of this client and of the others
  Control,    // client -> relay: app state, key-frame requests, view sizes
  SignalAck,  // either way: a signal arrived
};

enum class MediaKind { Audio, Video, Data };

enum class ControlKind { AppState, AskForIFrame, ViewRatio };

using Bytes = std::shared_ptr<const std::vector<uint8_t>>;

// What travels on a simulated link. Fields not used by a type keep their defaults.
struct SimPacket {
  PacketType type = PacketType::Media;
  int64_t fromUid = 0;
  int64_t toUid = 0;  // unicast target; 0 for every other member of the session
  int64_t sessionId = 0;

  // Media
  MediaKind kind = MediaKind::Audio;
  int16_t seqId = 0;
  bool isIFrame = false;
  bool isThumb = false;
  Bytes payload;
  Bytes context;
  uint32_t hopSeq = 0;  // per-hop sequence number, for loss measured at the receiving end
  int64_t sentUs = 0;   // when the hop began, for jitter

  // Signal, and its acknowledgement
  std::shared_ptr<const TLKSignalPacket> signal;
  uint16_t signalSource = TLKSignalSourceChannel;
  uint64_t channelSeq = 0;    // per sender and hop, for acknowledgements and order
  uint64_t channelFloor = 0;  // every earlier number was acknowledged or given up by the sender

  // Echo / reply: the sender's monotonic send time and its last measured round trip
  int64_t echoSentUs = 0;
  int32_t rttMs = 0;

  // Control and report
  ControlKind control = ControlKind::AppState;
  bool muted = false;
  bool cameraOn = false;
  double viewRatio = 0;
  int32_t lossRateUp = 0;   // report: percent of this client's packets lost on its uplink
  int32_t peerRttMs = 0;    // report: the others' mean round trip to the relay
  double viewRatioMax = 0;  // report: largest share of a screen the client's video takes anywhere
  int32_t peerLossUp = 0;   // report: worst uplink loss among the others
  std::vector<std::pair<int64_t, int32_t>> peerRtts;  // report: each other member's round trip to the relay

  // Bytes on the wire, headers included.
  size_t wireBytes() const {
    constexpr size_t kHeader = 48;  // IP/UDP + relay header
    return kHeader + (payload ? payload->size() : 0) + (context ? context->size() : 0) + (signal ? 256 : 0);
  }

  // Reliable data channel (media of kind Data): each hop numbers its data messages, the receiving
  // end acknowledges everything up to a number, and the sending end resends what stays unacknowledged.
  uint32_t dataSeq = 0;
  uint32_t dataAck = 0;
  bool dataAckOnly = false;  // an acknowledgement, not a message
  uint64_t dataStream = 0;   // the sending session; a new one numbers from 1 again
};

}  // namespace tlk::sim
