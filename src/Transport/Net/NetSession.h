#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Runtime/Queue.h"
#include "Transport/LinkMeasurements.h"
#include "Transport/MemberMediaPresence.h"
#include "Transport/Net/IceDescriptionExchange.h"
#include "Transport/Net/IceLink.h"
#include "Transport/Net/MediaDatagram.h"
#include "Transport/Net/NetDataChannel.h"
#include "Transport/TLKTransportSession.h"
#include "Transport/TLKTransportSessionWithAppState.h"

namespace tlk {
class Runtime;
class TLKLogger;
}  // namespace tlk

namespace tlk::net {

// A client's call session on the real network: one ICE link to each other member (a mesh), over
// which it sends its media to every one of them and measures what arrives — loss from the links'
// sequence numbers, round trips from pings, jitter, the split between direct and relayed paths.
// Only datagrams from a link's verified peer, naming this session and not seen before, are taken.
//
// A mesh sends each medium once per other member, so a member's upload grows with the call: with
// video it holds up to kMeshMembers members on common uplinks. Larger calls need a forwarding relay
// server (an SFU) that takes one upload and sends it on to each member; it would take the place of
// the links here behind the same session interface.
class NetSession final : public TLKTransportSessionWithAppState,
                         public std::enable_shared_from_this<NetSession> {
 public:
  static constexpr size_t kMeshMembers = 4;
  // Offers from members not (yet) in the session kept for when they join.
  static constexpr size_t kMaxStashedOffers = 16;

  struct Options {
    int64_t sessionId = 0;
    int64_t vuid = 0;
    // Addresses to gather host candidates on; empty: every interface but loopback.
    std::vector<std::string> localAddresses;
    bool forceRelay = false;
    // Asked once, on the session's queue, before the first link: relays and their credentials.
    std::function<std::vector<TurnServer>()> turnServers;
    // Sends a description to a member over the signalling path.
    std::function<bool(int64_t to, const IceDescription&)> sendDescription;
    // Opens the call's data channel, which hands received messages to the given function; none
    // leaves the session without one.
    std::function<std::shared_ptr<NetDataChannel>(NetDataChannel::Deliver)> openDataChannel;
    int64_t gatherTimeoutMs = 5000;
  };

  NetSession(Runtime& runtime, TLKLogger& logger, Options options);
  ~NetSession() override;
  // Starts the per-second work; separate from construction because it needs shared_from_this.
  void start();
  // A description from the exchange: taken only from a member of the session.
  void onDescription(int64_t from, const IceDescription& description);
  // Whether media to and from `uid` flows, and whether through a relay.
  bool linkReady(int64_t uid) const;
  bool linkRelayed(int64_t uid) const;

  int64_t sessionID() const override { return options_.sessionId; }
  int64_t vuid() const override { return options_.vuid; }
  void setInitNet(int32_t) override {}
  void setActiveParticipants(std::vector<int64_t> uids) override;
  std::vector<int64_t> activeParticipants() const override;
  // The mesh has no relay of its own to change; TURN relays come with the links.
  void changeRelay(const Dict&) override {}
  std::optional<int64_t> relayPriority() const override;
  int32_t relayPriorityConfidenceLevel() const override;
  void setBandwidthUpperLimit(uint32_t kbps) override;
  uint32_t bandwidthUpperLimit() const override;
  std::array<int32_t, 7> networkInfo(int64_t uid) const override;
  TLKTransportStatistics statistics() const override;
  std::vector<std::pair<int64_t, int32_t>> downRTT() const override;
  void reportNetworkInfo(int32_t, int32_t) override {}
  void close() override;
  void sendAudioData(std::span<const uint8_t> data, std::span<const uint8_t> context, int16_t seqId) override;
  void sendVideoData(std::span<const uint8_t> data, std::span<const uint8_t> context, int16_t seqId,
                     bool isIFrame, bool isThumb) override;
  void askForIFrameFrom(int64_t uid) override;
  // Through the signalling service, not the mesh: that keeps the call-wide order (see DataRelay).
  void sendData(std::span<const uint8_t> data, std::span<const uint8_t> context, int16_t seqId) override;
  void sendData(std::span<const uint8_t> data, std::span<const uint8_t> context, int16_t seqId,
                int64_t to) override;

  // Datagrams refused since the session opened: malformed or for another session, and replays.
  int malformedDatagrams() const;
  int replayedDatagrams() const;

 private:
  struct Peer {
    bool offerer = false;     // this end offers: its uid is the lower
    uint32_t generation = 0;  // of the current link
    std::shared_ptr<IceLink> link;
    std::string localSdp;
    bool remoteSet = false;
    bool ready = false, relayed = false;
    bool relayOnly = false;  // the current link takes relayed candidates only
    int64_t offeredUs = 0, unreadySinceUs = 0;
    uint32_t sendSeq = 0;
    ReplayWindow replay;
    FragmentAssembler assembler;
    LossCounter loss;
    JitterEstimator jitter;
    int32_t lossLastSecond = 0;  // of this peer's datagrams, told to it in pings and pongs
    int32_t lossOfMine = 0;      // of this end's datagrams, as the peer told
    int32_t rttMs = -1;
    double viewRatio = 0;  // how large this end's video is shown there
  };
  struct Outgoing {
    std::shared_ptr<IceLink> link;
    std::vector<uint8_t> datagram;
  };
  using Events = MemberMediaPresence::Events;

  void reconcile();
  void offer(int64_t uid, bool relayOnly);
  void takeDescription(int64_t from, const IceDescription& description);
  // A new link to `uid`; its datagrams are taken while the peer's generation stays `generation`.
  std::shared_ptr<IceLink> makeLink(int64_t uid, uint32_t generation, bool controlling, bool relayOnly,
                                    std::string& sdp);
  void onDatagram(int64_t uid, uint32_t generation, std::span<const uint8_t> bytes);
  void onLinkState(int64_t uid, uint32_t generation, IceLink::State state);
  void tick();
  void maintainLinks(int64_t nowUs);
  // Numbers `datagram` for the peer's link and queues it in `out`, when the link is up.
  void queueTo(Peer& peer, std::vector<uint8_t> datagram, std::vector<Outgoing>& out);
  void broadcast(const MediaDatagram& datagram);
  void sendMedia(MediaDatagram::Type type, std::span<const uint8_t> data, std::span<const uint8_t> context,
                 int16_t seqId, bool isIFrame, bool isThumb);
  void sendAppState() override;
  void transmit(std::vector<Outgoing>& out);
  void emit(const Events& events);
  MediaDatagram head(MediaDatagram::Type type) const;

  Runtime& runtime_;
  TLKLogger& logger_;
  const Options options_;
  std::shared_ptr<Queue> queue_;
  TimerHandle ticker_;
  std::vector<TurnServer> turn_;  // on the queue only
  std::shared_ptr<NetDataChannel> data_;
  bool turnAsked_ = false;

  mutable std::mutex mutex_;
  bool closed_ = false;
  std::vector<int64_t> activeParticipants_;
  std::map<int64_t, Peer> peers_;
  std::map<int64_t, IceDescription> stashedOffers_;
  uint32_t messageId_ = 0;
  uint64_t bytesIn_ = 0, bytesOut_ = 0;  // this second
  int64_t inP2p_ = 0, outP2p_ = 0, inRelay_ = 0, outRelay_ = 0;
  int64_t lastReceiveUs_ = 0;
  int32_t stalledSeconds_ = 0;
  int32_t pongs_ = 0;
  int malformed_ = 0, replayed_ = 0;
  BandwidthEstimator upEstimate_, downEstimate_;
  LowBandwidthVideoGate lowBandwidthGate_;
  MemberMediaPresence presence_;
  TLKTransportStatistics stats_;
};

}  // namespace tlk::net
