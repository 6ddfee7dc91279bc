#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "Runtime/DictFwd.h"

namespace tlk {

class TLKTransportSession;

// Media events a session reports per remote member (`onEvent`). "On" and "off" bracket the time the
// member's medium plays here; shorter gaps inside that time are stalls, which the receiving media
// path measures itself.
enum : int32_t {
  TLKTransportEventVideoOn = 50,        // the member's main video arrives (first picture, or again)
  TLKTransportEventVideoStopped = 51,   // its camera is on but no picture came for long
  TLKTransportEventAudioOff = 60,       // the member muted itself, or its audio stopped for long
  TLKTransportEventAudioOn = 61,        // the member's audio arrives (first packet, or again)
  TLKTransportEventVideoOff = 70,       // the member turned its camera off
  TLKTransportEventVideoExpected = 71,  // the member turned its camera on: pictures are due
};
// How long a member's medium may be absent before the session reports it off.
constexpr int64_t TLKTransportMediaOffAfterMs = 5000;

// Call-level events of a session (media of a member starting or stopping, ...).
class TLKTransportSessionDelegate {
 public:
  virtual ~TLKTransportSessionDelegate() = default;
  virtual void onEvent(TLKTransportSession&, int32_t /*event*/, int64_t /*uid*/) {}
};

class TLKTransportSessionAudioDelegate {
 public:
  virtual ~TLKTransportSessionAudioDelegate() = default;
  virtual void didReceiveAudioData(TLKTransportSession&, std::span<const uint8_t> /*data*/,
                                   std::span<const uint8_t> /*context*/, int16_t /*seqId*/,
                                   int64_t /*from*/) {}
  // How many times the member's audio should be repeated to fill a gap; 0 for none.
  virtual int32_t requestJitterBufferAudioRepeatFactorOf(TLKTransportSession&, int64_t /*uid*/) { return 0; }
};

class TLKTransportSessionVideoDelegate {
 public:
  virtual ~TLKTransportSessionVideoDelegate() = default;
  virtual void didReceiveVideoData(TLKTransportSession&, std::span<const uint8_t> /*data*/,
                                   std::span<const uint8_t> /*context*/, int16_t /*seqId*/,
                                   int64_t /*from*/) {}
  virtual void askForIFrameFrom(TLKTransportSession&, int64_t /*uid*/, bool /*isThumb*/) {}
  struct ViewPosition {
    int32_t x = 0, y = 0, width = 0, height = 0;
  };
  // Where the member's video is shown, or absent when it is not shown.
  virtual std::optional<ViewPosition> requestUIInfoViewPos(TLKTransportSession&, int64_t /*uid*/) {
    return std::nullopt;
  }
  virtual bool needTempVideoRequestOf(TLKTransportSession&, int64_t /*uid*/) { return false; }
  virtual void stopAcceptVideoForLowBandwidth(TLKTransportSession&, bool /*flag*/) {}
};

class TLKTransportSessionDataDelegate {
 public:
  virtual ~TLKTransportSessionDataDelegate() = default;
  virtual void didReceiveData(TLKTransportSession&, std::span<const uint8_t> /*data*/,
                              std::span<const uint8_t> /*context*/, int16_t /*seqId*/, int64_t /*from*/) {}
};

// Figures a session measures, read once a second by the call and by the engines before sending.
struct TLKTransportStatistics {
  int32_t trafficIn = 0, trafficOut = 0;  // bytes in the last second
  // Bytes since the session opened, split by path (direct to the peer or through a relay).
  int64_t trafficInP2p = 0, trafficOutP2p = 0, trafficInRelay = 0, trafficOutRelay = 0;
  int32_t bandwidthDown = 0, bandwidthUp = 0;           // estimates, kbit/s
  int32_t RTT = 0, meRTT = 0, downRTT = 0, avgRTT = 0;  // ms
  int32_t repairRate = 0, repairRateJump = 0;
  int32_t jitterCount = 0;
  int32_t lossRateDown = 0, lossRateUp = 0;  // percent
  int32_t networkReachable = 1;
  int32_t liveAccumulateTime = 0;
  bool noReceivedWarning = false;
  bool noReceivedOver3s = false;
  int64_t lastReceiveTimestamp = 0;                // wall ms of the last packet, keep-alives included
  int64_t lastReceiveNotIncludeNoopTimestamp = 0;  // wall ms of the last packet with content
  int32_t suggestedAudioBitrate = 0;               // bit/s
  int32_t suggestedBitrate = 0, suggestedThumbBitrate = 0;  // kbit/s
  double uiMaxViewScreenRatio = 1.0;
  double maxPermitBitrateExceeded = 0.0;
};

// One call's media and data channel through the relays. Delegates are held weakly.
class TLKTransportSession {
 public:
  // The largest data-channel message: room for a whiteboard picture in one command.
  static constexpr size_t kMaxDataMessageBytes = 16 * 1024 * 1024;

  virtual ~TLKTransportSession() = default;

  virtual int64_t sessionID() const = 0;
  virtual int64_t vuid() const = 0;

  virtual void setDelegate(std::weak_ptr<TLKTransportSessionDelegate> delegate) = 0;
  virtual void setAudioDelegate(std::weak_ptr<TLKTransportSessionAudioDelegate> delegate) = 0;
  virtual void setVideoDelegate(std::weak_ptr<TLKTransportSessionVideoDelegate> delegate) = 0;
  virtual void setDataDelegate(std::weak_ptr<TLKTransportSessionDataDelegate> delegate) = 0;

  virtual void setInitNet(int32_t net) = 0;
  virtual void setActiveParticipants(std::vector<int64_t> uids) = 0;
  virtual std::vector<int64_t> activeParticipants() const = 0;
  virtual void changeRelay(const Dict& newRelay) = 0;
  virtual std::optional<int64_t> relayPriority() const = 0;
  // How sure the transport is of that priority.
  virtual int32_t relayPriorityConfidenceLevel() const = 0;
  virtual void setBandwidthUpperLimit(uint32_t kbps) = 0;
  virtual uint32_t bandwidthUpperLimit() const = 0;
  // Seven figures the transport keeps per member; all 0 for an unknown member.
  virtual std::array<int32_t, 7> networkInfo(int64_t uid) const = 0;
  virtual TLKTransportStatistics statistics() const = 0;
  // Each other member's downlink round trip in ms (its own leg to the relay; -1 when unknown). Added to
  // `meRTT` it gives the round trip between the two members.
  virtual std::vector<std::pair<int64_t, int32_t>> downRTT() const = 0;
  // The call's judgement of the link once a second: network score 0..100 and the jitter buffers'
  // average loss in percent, for the transport's own adaptation.
  virtual void reportNetworkInfo(int32_t score, int32_t jitterBufferLossRate) = 0;
  virtual void close() = 0;

  virtual void sendAudioData(std::span<const uint8_t> data, std::span<const uint8_t> context,
                             int16_t seqId) = 0;
  virtual void sendVideoData(std::span<const uint8_t> data, std::span<const uint8_t> context, int16_t seqId,
                             bool isIFrame, bool isThumb) = 0;
  virtual void askForIFrameFrom(int64_t uid) = 0;
  // The data channel: broadcast to every other member, or unicast to one. Unlike media it is
  // reliable and ordered: each message reaches each addressee exactly once (lost packets are resent,
  // duplicates dropped), and all members receive the call's messages in one call-wide order, which
  // keeps every sender's own order. The whiteboard relies on this to keep boards equal. A message
  // carries at most kMaxDataMessageBytes.
  virtual void sendData(std::span<const uint8_t> data, std::span<const uint8_t> context, int16_t seqId) = 0;
  virtual void sendData(std::span<const uint8_t> data, std::span<const uint8_t> context, int16_t seqId,
                        int64_t to) = 0;

  virtual void setAppMuted(bool muted) = 0;
  virtual void setAppInterrupted(bool interrupted) = 0;
  virtual void setAppAudioInterrupted(bool interrupted) = 0;
  virtual void setAppForeground(bool foreground) = 0;
  virtual void setAppCameraOn(bool on) = 0;
};

}  // namespace tlk
