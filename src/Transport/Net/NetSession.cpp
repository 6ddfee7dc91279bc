/*
 * Runs one call's media over a separate ICE link to each other member, and its data over an
 * optional data channel. `reconcile` keeps `peers_` in step with the active participants: in each
 * pair the member with the smaller vuid offers and the other answers. Descriptions go out through
 * `options_.sendDescription` and come back through `onDescription`. Each link carries a
 * generation, so callbacks and descriptions from a replaced link are dropped. A one-second `tick`
 * on the serial queue repairs links, pings members, folds each member's loss, jitter and RTT into
 * `stats_`, and reports view sizes. Received datagrams are checked, reassembled and handed to the
 * delegates. `mutex_` guards peer state; link creation, sending and delegate calls happen outside
 * it.
 */
#include "Transport/Net/NetSession.h"

#include <algorithm>

#include "Runtime/Runtime.h"
#include "Transport/TLKLog.h"

namespace tlk::net {

namespace {
// A full 1920x1080 screen, the reference for the view ratio: a 960x540 view gives 0.25.
constexpr double kScreenPixels = 1920.0 * 1080.0;
// An offer unanswered this long is sent again (it may have been lost), and a link not up this long
// after its offer is replaced by a new one (a failed one sooner): checks through NATs take a few
// seconds, on loopback or through a relay well under one.
constexpr int64_t kReofferUs = 2'000'000;
constexpr int64_t kRelinkUs = 5'000'000;
// The largest RTT a pong can report, so a very old echo cannot inflate the figure.
constexpr int32_t kMaxRttMs = 60'000;

// Maps a reassembled message to the medium that presence tracks. Video is split into thumbnail and
// full video by `isThumb`.
MemberMediaPresence::Medium mediumOf(const FragmentAssembler::Message& m) {
  if (m.type == MediaDatagram::Type::Audio) return MemberMediaPresence::Medium::Audio;
  return m.isThumb ? MemberMediaPresence::Medium::Thumb : MemberMediaPresence::Medium::Video;
}
}  // namespace

NetSession::NetSession(Runtime& runtime, TLKLogger& logger, Options options)
    : runtime_(runtime),
      logger_(logger),
      options_(std::move(options)),
      queue_(runtime.makeSerialQueue("com.tlkit.net.session")) {
  // Silence is counted from the session's start.
  lastReceiveUs_ = runtime.clock().monotonicUs();
  stats_.lastReceiveTimestamp = stats_.lastReceiveNotIncludeNoopTimestamp = runtime.clock().wallMs();
  // The bandwidth fields are seeded from the estimators' starting values, so rates are suggested
  // before the first tick.
  stats_.bandwidthUp = upEstimate_.kbps();
  stats_.bandwidthDown = downEstimate_.kbps();
  suggestMediaRates(stats_);
}

NetSession::~NetSession() {
  // Stops the ticker so its callback no longer runs for this session.
  ticker_.cancel();
}

void NetSession::start() {
  // Every callback and queued task holds a weak reference, so none of them keeps a released
  // session alive.
  std::weak_ptr<NetSession> weak = weak_from_this();
  if (options_.openDataChannel) {
    // The data channel is optional. Without it, `sendData` logs and drops the message.
    data_ = options_.openDataChannel([weak](const DataMessage& m) {
      auto self = weak.lock();
      auto delegate = self ? self->delegates_.data() : nullptr;
      if (!delegate) return;
      // Views the strings' bytes without copying. The spans are valid only during the delegate
      // call.
      const auto bytes = [](const std::string& s) {
        return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
      };
      delegate->didReceiveData(*self, bytes(m.data), bytes(m.context), m.seqId, m.from);
    });
  }
  // Repairs and statistics run once a second. The first reconcile is queued at once, so links
  // start without waiting for a tick.
  ticker_ = queue_->every(1.0, [weak] {
    if (auto self = weak.lock()) self->tick();
  });
  queue_->async([weak] {
    if (auto self = weak.lock()) self->reconcile();
  });
}

// Only the list is stored here. The links are changed later, on the queue, by `reconcile`.
void NetSession::setActiveParticipants(std::vector<int64_t> uids) {
  {
    std::lock_guard lock(mutex_);
    activeParticipants_ = std::move(uids);
  }
  std::weak_ptr<NetSession> weak = weak_from_this();
  queue_->async([weak] {
    if (auto self = weak.lock()) self->reconcile();
  });
}

std::vector<int64_t> NetSession::activeParticipants() const {
  std::lock_guard lock(mutex_);
  return activeParticipants_;
}

// Under the lock, removes peers that are no longer active (their links are moved to `gone`, and
// presence forgets them) and adds new ones. The lower vuid offers: with vuids 5 and 9, 5 offers
// and 9 waits. Offers that arrived from a newcomer before it joined are taken from the stash.
// Offering and taking stashed offers happen after the lock is released.
void NetSession::reconcile() {
  std::vector<std::shared_ptr<IceLink>> gone;
  std::vector<int64_t> toOffer;
  std::vector<std::pair<int64_t, IceDescription>> stashed;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    std::vector<int64_t> others;
    for (int64_t uid : activeParticipants_)
      if (uid != options_.vuid) others.push_back(uid);
    for (auto it = peers_.begin(); it != peers_.end();) {
      if (std::find(others.begin(), others.end(), it->first) != others.end()) {
        ++it;
        continue;
      }
      if (it->second.link) gone.push_back(std::move(it->second.link));
      presence_.forget(it->first);
      it = peers_.erase(it);
    }
    for (int64_t uid : others) {
      if (peers_.count(uid)) continue;
      Peer& peer = peers_[uid];
      // Exactly one side of each pair offers, so the two ends never both make controlling links.
      peer.offerer = options_.vuid < uid;
      if (peer.offerer) toOffer.push_back(uid);
      auto offer = stashedOffers_.find(uid);
      if (offer != stashedOffers_.end()) {
        stashed.emplace_back(uid, std::move(offer->second));
        stashedOffers_.erase(offer);
      }
    }
  }
  gone.clear();  // outside the lock: a link's end waits for its thread, which may be waiting for it
  // These run outside the lock because making a link waits for candidate gathering.
  for (int64_t uid : toOffer) offer(uid, false);
  for (const auto& [uid, description] : stashed) takeDescription(uid, description);
}

std::shared_ptr<IceLink> NetSession::makeLink(int64_t uid, uint32_t generation, bool controlling,
                                              bool relayOnly, std::string& sdp) {
  // The TURN servers are asked for once per session, at the first link. Later links reuse `turn_`,
  // even when it is empty.
  if (!turnAsked_ && options_.turnServers) turn_ = options_.turnServers();
  turnAsked_ = true;
  TLK_LOG(logger_, TLKLogLevelInfo, "net: linking to %lld (generation %u) with %d relays%@", uid, generation,
          int(turn_.size()), std::string(relayOnly ? ", through them only" : ""));
  IceLink::Options o;
  o.controlling = controlling;
  o.localAddresses = options_.localAddresses;
  o.turn = turn_;
  // A per-link relay-only choice is added to the configured one.
  o.forceRelay = options_.forceRelay || relayOnly;
  std::weak_ptr<NetSession> weak = weak_from_this();
  std::shared_ptr<IceLink> link = IceLink::create(
      std::move(o),
      [weak, uid, generation](std::span<const uint8_t> bytes) {
        if (auto self = weak.lock()) self->onDatagram(uid, generation, bytes);
      },
      [weak, uid, generation](IceLink::State state) {
        if (auto self = weak.lock()) self->onLinkState(uid, generation, state);
      });
  // Waits up to `gatherTimeoutMs` for the local description. Without one the link is dropped and
  // null is returned.
  const auto description = link ? link->localDescription(options_.gatherTimeoutMs) : std::nullopt;
  if (!description) {
    TLK_LOG(logger_, TLKLogLevelError, "net: no ICE link to %lld in session %lld", uid, options_.sessionId);
    return nullptr;
  }
  sdp = *description;
  return link;
}

// Reads the next generation, makes the link outside the lock, then checks again, because the peer
// may have left or the session closed meanwhile. Example: generation 2 becomes 3.
void NetSession::offer(int64_t uid, bool relayOnly) {
  uint32_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    auto it = peers_.find(uid);
    if (closed_ || it == peers_.end()) return;
    generation = it->second.generation + 1;
  }
  std::string sdp;
  std::shared_ptr<IceLink> link = makeLink(uid, generation, /*controlling=*/true, relayOnly, sdp);
  std::shared_ptr<IceLink> old;
  {
    std::lock_guard lock(mutex_);
    auto it = peers_.find(uid);
    if (closed_ || it == peers_.end()) return;
    Peer& peer = it->second;
    // The old link is moved into a local and is destroyed at the end of the function, after the
    // lock is released.
    old = std::move(peer.link);
    peer.link = link;
    peer.generation = generation;
    peer.localSdp = sdp;
    // A failed link is still recorded as null. `maintainLinks` then sees no link and offers again.
    peer.remoteSet = peer.ready = peer.relayed = false;
    peer.relayOnly = relayOnly;
    peer.offeredUs = peer.unreadySinceUs = runtime_.clock().monotonicUs();
  }
  // A description goes out only when a link was made.
  if (link) options_.sendDescription(uid, IceDescription{false, generation, sdp, relayOnly});
}

void NetSession::onDescription(int64_t from, const IceDescription& description) {
  std::weak_ptr<NetSession> weak = weak_from_this();
  // The description is copied into the task and handled on the session's queue.
  queue_->async([weak, from, description] {
    if (auto self = weak.lock()) self->takeDescription(from, description);
  });
}

void NetSession::takeDescription(int64_t from, const IceDescription& d) {
  std::shared_ptr<IceLink> link;
  std::string answerSdp;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    auto it = peers_.find(from);
    // One offer is kept per sender, and a later offer replaces an earlier one. The number of
    // stashed senders is limited by kMaxStashedOffers, and offers that claim to come from this
    // member are ignored.
    if (it == peers_.end()) {
      // Not a member (yet): an offer waits for its sender to join, anything else is dropped.
      if (!d.answer && from != options_.vuid &&
          (stashedOffers_.count(from) || stashedOffers_.size() < kMaxStashedOffers))
        stashedOffers_[from] = d;
      return;
    }
    Peer& peer = it->second;
    // The offerer takes only the answer to its current generation, and only once.
    if (peer.offerer) {
      if (!d.answer || d.generation != peer.generation || peer.remoteSet || !peer.link) return;
      link = peer.link;
      peer.remoteSet = true;
    } else if (d.answer || d.generation < peer.generation) {
      return;
    } else if (d.generation == peer.generation) {
      // The offer again: our answer was lost.
      if (peer.link)
        options_.sendDescription(from, IceDescription{true, peer.generation, peer.localSdp, peer.relayOnly});
      return;
    }
  }
  if (link) {
    if (!link->setRemoteDescription(d.sdp))
      TLK_LOG(logger_, TLKLogLevelWarning, "net: unusable ICE answer from %lld", from);
    return;
  }
  // A new offer: a new link answers it.
  link = makeLink(from, d.generation, /*controlling=*/false, d.relayOnly, answerSdp);
  const bool usable = link && link->setRemoteDescription(d.sdp);
  if (link && !usable) TLK_LOG(logger_, TLKLogLevelWarning, "net: unusable ICE offer from %lld", from);
  std::shared_ptr<IceLink> old;
  {
    std::lock_guard lock(mutex_);
    auto it = peers_.find(from);
    // Checked again: an offer of the same or a newer generation may have been taken while this
    // link was made.
    if (closed_ || it == peers_.end() || d.generation <= it->second.generation) return;
    Peer& peer = it->second;
    old = std::move(peer.link);
    // An unusable offer leaves the peer with no link, and no answer is sent.
    peer.link = usable ? link : nullptr;
    peer.generation = d.generation;
    peer.localSdp = answerSdp;
    peer.remoteSet = usable;
    peer.ready = peer.relayed = false;
    peer.relayOnly = d.relayOnly;
    peer.unreadySinceUs = runtime_.clock().monotonicUs();
    // A new link numbers from the start; what the old one numbered means nothing on it.
    peer.replay = ReplayWindow();
    peer.loss = LossCounter();
  }
  if (usable) options_.sendDescription(from, IceDescription{true, d.generation, answerSdp, d.relayOnly});
}

// The generation check drops state changes from a link that has already been replaced.
void NetSession::onLinkState(int64_t uid, uint32_t generation, IceLink::State state) {
  std::shared_ptr<IceLink> link;
  {
    std::lock_guard lock(mutex_);
    auto it = peers_.find(uid);
    if (it == peers_.end() || it->second.generation != generation) return;
    link = it->second.link;
  }
  // Asked outside the lock: the agent has a lock of its own.
  const bool relayed = link && state == IceLink::State::Ready && link->relayed();
  std::lock_guard lock(mutex_);
  auto it = peers_.find(uid);
  // Checked again after `relayed()`, since the link may have been replaced while the lock was
  // released.
  if (it == peers_.end() || it->second.generation != generation || it->second.link != link) return;
  Peer& peer = it->second;
  peer.ready = link && state == IceLink::State::Ready;
  peer.relayed = relayed;
  if (peer.ready)
    TLK_LOG(logger_, TLKLogLevelInfo, "net: link to %lld up (%@)", uid,
            std::string(relayed ? "relayed" : "direct"));
}

bool NetSession::linkReady(int64_t uid) const {
  std::lock_guard lock(mutex_);
  auto it = peers_.find(uid);
  return it != peers_.end() && it->second.ready;
}

bool NetSession::linkRelayed(int64_t uid) const {
  std::lock_guard lock(mutex_);
  auto it = peers_.find(uid);
  // A link counts as relayed only while it is ready.
  return it != peers_.end() && it->second.ready && it->second.relayed;
}

// Fills the fields every datagram carries. `sentUs` feeds the receiver's jitter, and a ping echoes
// it back for the RTT.
MediaDatagram NetSession::head(MediaDatagram::Type type) const {
  MediaDatagram d;
  d.type = type;
  d.sessionId = options_.sessionId;
  d.sentUs = runtime_.clock().monotonicUs();
  return d;
}

// Queues only to ready peers. Each copy gets this peer's next link sequence, starting at 1, and
// its bytes count as direct or relayed traffic. The send itself happens later, in `transmit`,
// outside the lock.
void NetSession::queueTo(Peer& peer, std::vector<uint8_t> datagram, std::vector<Outgoing>& out) {
  if (!peer.ready || !peer.link) return;
  setLinkSeq(datagram, ++peer.sendSeq);
  bytesOut_ += datagram.size();
  (peer.relayed ? outRelay_ : outP2p_) += static_cast<int64_t>(datagram.size());
  out.push_back({peer.link, std::move(datagram)});
}

void NetSession::transmit(std::vector<Outgoing>& out) {
  // Sends outside the lock, after the queued datagrams have been collected.
  for (auto& o : out) o.link->send(o.datagram);
  out.clear();
}

void NetSession::broadcast(const MediaDatagram& datagram) {
  const std::vector<uint8_t> bytes = datagram.encode();
  std::vector<Outgoing> out;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    // `queueTo` takes its own copy, so each peer's datagram carries that peer's link sequence.
    for (auto& [uid, peer] : peers_) queueTo(peer, bytes, out);
  }
  transmit(out);
}

void NetSession::sendMedia(MediaDatagram::Type type, std::span<const uint8_t> data,
                           std::span<const uint8_t> context, int16_t seqId, bool isIFrame, bool isThumb) {
  MediaDatagram d = head(type);
  d.seqId = seqId;
  d.isIFrame = isIFrame;
  d.isThumb = isThumb;
  {
    std::lock_guard lock(mutex_);
    // One message id covers all fragments, and every peer gets the same fragments.
    d.messageId = ++messageId_;
  }
  const auto fragments = fragmentMedia(d, context, data);
  // No fragments means the message is too large to split.
  if (fragments.empty()) {
    TLK_LOG(logger_, TLKLogLevelWarning, "net: media message of %ld bytes too large to send",
            long(data.size()));
    return;
  }
  std::vector<Outgoing> out;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    for (auto& [uid, peer] : peers_)
      for (const auto& f : fragments) queueTo(peer, f, out);
  }
  transmit(out);
}

void NetSession::sendAudioData(std::span<const uint8_t> data, std::span<const uint8_t> context,
                               int16_t seqId) {
  sendMedia(MediaDatagram::Type::Audio, data, context, seqId, false, false);
}

void NetSession::sendVideoData(std::span<const uint8_t> data, std::span<const uint8_t> context, int16_t seqId,
                               bool isIFrame, bool isThumb) {
  sendMedia(MediaDatagram::Type::Video, data, context, seqId, isIFrame, isThumb);
}

void NetSession::sendData(std::span<const uint8_t> data, std::span<const uint8_t> context, int16_t seqId) {
  // A target of 0 is passed on to the data channel as it is.
  sendData(data, context, seqId, 0);
}

void NetSession::sendData(std::span<const uint8_t> data, std::span<const uint8_t> context, int16_t seqId,
                          int64_t to) {
  if (!data_) {
    TLK_LOG(logger_, TLKLogLevelWarning, "net: data message of %ld bytes not sent: no data channel",
            long(data.size()));
    return;
  }
  data_->send(to, seqId, std::string(context.begin(), context.end()), std::string(data.begin(), data.end()));
}

void NetSession::askForIFrameFrom(int64_t uid) {
  MediaDatagram d = head(MediaDatagram::Type::AskForIFrame);
  std::vector<Outgoing> out;
  {
    std::lock_guard lock(mutex_);
    auto it = peers_.find(uid);
    if (closed_ || it == peers_.end()) return;
    queueTo(it->second, d.encode(), out);
  }
  transmit(out);
}

void NetSession::sendAppState() {
  MediaDatagram d = head(MediaDatagram::Type::AppState);
  const AppSignal app = appSignal();
  d.muted = app.muted;
  d.cameraOn = app.cameraOn;
  broadcast(d);
}

void NetSession::onDatagram(int64_t uid, uint32_t generation, std::span<const uint8_t> bytes) {
  const int64_t nowUs = runtime_.clock().monotonicUs();
  const auto d = MediaDatagram::parse(bytes);
  Events events;
  std::optional<FragmentAssembler::Message> message;
  std::vector<Outgoing> out;
  {
    std::lock_guard lock(mutex_);
    auto it = peers_.find(uid);
    // Datagrams from a replaced link are dropped without being counted.
    if (closed_ || it == peers_.end() || it->second.generation != generation) return;
    // A datagram that does not parse, or names another session, counts as malformed.
    if (!d || d->sessionId != options_.sessionId) {
      ++malformed_;
      return;
    }
    Peer& peer = it->second;
    // The replay window rejects link sequences already seen or too old, and counts them.
    if (!peer.replay.accept(d->linkSeq)) {
      ++replayed_;
      return;
    }
    // Only accepted datagrams end a silence.
    lastReceiveUs_ = nowUs;
    stats_.lastReceiveTimestamp = runtime_.clock().wallMs();
    bytesIn_ += bytes.size();
    (peer.relayed ? inRelay_ : inP2p_) += static_cast<int64_t>(bytes.size());
    peer.loss.onPacket(d->linkSeq);
    switch (d->type) {
      case MediaDatagram::Type::Audio:
      case MediaDatagram::Type::Video:
        peer.jitter.onPacket(d->sentUs, nowUs);
        // Only audio and video update the timestamp that leaves out keep-alive traffic.
        stats_.lastReceiveNotIncludeNoopTimestamp = stats_.lastReceiveTimestamp;
        message = peer.assembler.add(*d);
        if (message)
          presence_.onMedia(uid, mediumOf(*message), message->payload.size() + message->context.size(), nowUs,
                            events);
        break;
      case MediaDatagram::Type::Ping: {
        // A ping carries the member's loss of this end's datagrams. The pong echoes the ping's
        // time and reports this end's loss of theirs.
        peer.lossOfMine = d->lossPercent;
        MediaDatagram pong = head(MediaDatagram::Type::Pong);
        pong.echoUs = d->echoUs;
        pong.lossPercent = peer.lossLastSecond;
        pong.rttMs = std::max(peer.rttMs, 0);
        queueTo(peer, pong.encode(), out);
        break;
      }
      case MediaDatagram::Type::Pong:
        peer.lossOfMine = d->lossPercent;
        // `echoUs` is this end's own clock, so a time in the future is ignored. Example: now
        // 1,250,000 µs and echo 1,200,000 µs give an RTT of 50 ms.
        if (d->echoUs <= nowUs) {
          peer.rttMs = static_cast<int32_t>(std::min<int64_t>((nowUs - d->echoUs) / 1000, kMaxRttMs));
          ++pongs_;
        }
        break;
      case MediaDatagram::Type::AppState:
        presence_.onAppState(uid, d->muted, d->cameraOn, events);
        break;
      case MediaDatagram::Type::ViewRatio:
        peer.viewRatio = d->viewRatio;
        break;
      case MediaDatagram::Type::AskForIFrame:
        break;
    }
  }
  transmit(out);
  emit(events);
  // `d` is set here, since a datagram that did not parse returned earlier. Key-frame requests go
  // to the video delegate outside the lock.
  if (d->type == MediaDatagram::Type::AskForIFrame) {
    if (auto video = delegates_.video()) video->askForIFrameFrom(*this, uid, d->isThumb);
    return;
  }
  if (!message) return;
  if (message->type == MediaDatagram::Type::Audio) {
    if (auto audio = delegates_.audio())
      audio->didReceiveAudioData(*this, message->payload, message->context, message->seqId, uid);
  } else if (auto video = delegates_.video()) {
    video->didReceiveVideoData(*this, message->payload, message->context, message->seqId, uid);
  }
}

void NetSession::tick() {
  const int64_t nowUs = runtime_.clock().monotonicUs();
  // Links are repaired before the statistics, so a replaced link counts as not ready in this tick.
  maintainLinks(nowUs);
  Events events;
  std::optional<bool> lowBandwidthVideo;
  std::vector<int64_t> members;
  std::vector<Outgoing> out;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    TLKTransportStatistics& s = stats_;
    // Byte counts above INT32_MAX are clamped.
    s.trafficIn = static_cast<int32_t>(std::min<uint64_t>(bytesIn_, INT32_MAX));
    s.trafficOut = static_cast<int32_t>(std::min<uint64_t>(bytesOut_, INT32_MAX));
    // The last second's bytes as kbps: 125,000 bytes give 1,000 kbps.
    const double sentKbps = static_cast<double>(bytesOut_) * 8.0 / 1000.0;
    bytesIn_ = bytesOut_ = 0;
    // These become the worst value over the ready peers.
    s.lossRateDown = s.lossRateUp = s.jitterCount = 0;
    s.uiMaxViewScreenRatio = 0;
    int64_t rttSum = 0;
    int32_t rtts = 0, linked = 0;
    for (auto& [uid, peer] : peers_) {
      // Loss is taken for every peer, even one that is not ready, so each count covers one second.
      peer.lossLastSecond = peer.loss.takePercent();
      if (!peer.ready) continue;
      ++linked;
      s.lossRateDown = std::max(s.lossRateDown, peer.lossLastSecond);
      s.lossRateUp = std::max(s.lossRateUp, peer.lossOfMine);
      s.jitterCount = std::max(s.jitterCount, peer.jitter.jitterMs());
      s.uiMaxViewScreenRatio = std::max(s.uiMaxViewScreenRatio, peer.viewRatio);
      if (peer.rttMs >= 0) {
        rttSum += peer.rttMs;
        ++rtts;
      }
      MediaDatagram ping = head(MediaDatagram::Type::Ping);
      ping.echoUs = nowUs;
      ping.lossPercent = peer.lossLastSecond;
      ping.rttMs = std::max(peer.rttMs, 0);
      queueTo(peer, ping.encode(), out);
    }
    // Direct links have no relay leg of this end's own: the whole round trip is the member's.
    s.meRTT = 0;
    // The average over peers with a measured RTT. An `rttMs` below zero means no pong yet, and no
    // measured peer gives 0.
    s.downRTT = rtts ? static_cast<int32_t>(rttSum / rtts) : 0;
    s.RTT = s.downRTT;
    deriveSecondFigures(s, s.RTT, upEstimate_, downEstimate_, sentKbps);
    // The suggested rates assume the uplink split per member: 1,500 kbps with 3 linked members
    // gives each 500.
    if (linked > 1) {
      // The uplink carries every medium once per member.
      TLKTransportStatistics each = s;
      each.bandwidthUp = s.bandwidthUp / linked;
      suggestMediaRates(each);
      s.suggestedAudioBitrate = each.suggestedAudioBitrate;
      s.suggestedBitrate = each.suggestedBitrate;
      s.suggestedThumbBitrate = each.suggestedThumbBitrate;
    }
    // Counts ticks without receiving beyond the warning time. The count is not reset here.
    if (nowUs - lastReceiveUs_ > kNoReceiveWarningUs) ++stalledSeconds_;
    s.liveAccumulateTime = stalledSeconds_;
    presence_.tick(nowUs, events);
    lowBandwidthVideo = lowBandwidthGate_.update(s.bandwidthDown);
    members = activeParticipants_;
  }
  transmit(out);
  sendAppState();
  emit(events);

  auto video = delegates_.video();
  if (!video) return;
  // The delegate is told only when the gate yields a value.
  if (lowBandwidthVideo) video->stopAcceptVideoForLowBandwidth(*this, *lowBandwidthVideo);
  // Tell each sender how large its video is shown here, for its bit-rate choice.
  for (int64_t uid : members) {
    if (uid == options_.vuid) continue;
    const auto pos = video->requestUIInfoViewPos(*this, uid);
    MediaDatagram ratio = head(MediaDatagram::Type::ViewRatio);
    // Example: a 960x540 view gives 518,400 / 2,073,600 = 0.25. Without a position the ratio is 0.
    ratio.viewRatio = pos ? std::min(1.0, double(pos->width) * double(pos->height) / kScreenPixels) : 0.0;
    {
      std::lock_guard lock(mutex_);
      auto it = peers_.find(uid);
      // A member that left since the list was copied is skipped.
      if (it != peers_.end()) queueTo(it->second, ratio.encode(), out);
    }
    transmit(out);
  }
}

// Only the offering side repairs links. The answering side waits for a new offer.
void NetSession::maintainLinks(int64_t nowUs) {
  std::vector<std::pair<int64_t, bool>> relink;  // uid, relay only
  std::vector<std::pair<int64_t, IceDescription>> resend;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    for (auto& [uid, peer] : peers_) {
      if (peer.ready) {
        // A ready link keeps resetting the time, so the replace timeout counts from when it
        // stopped being ready.
        peer.unreadySinceUs = nowUs;
        continue;
      }
      if (!peer.offerer) continue;
      // A failed or long-stuck link is replaced, trying relays only and every path by turns: some
      // NATs let relayed checks through only when no direct ones compete. An unanswered offer is
      // repeated.
      if (!peer.link || nowUs - peer.unreadySinceUs > kRelinkUs ||
          (peer.link->state() == IceLink::State::Failed && nowUs - peer.offeredUs > kReofferUs)) {
        // The next try switches between relay only and every path, and goes relay only only when
        // relays are known. Example: a direct try fails, a relay-only try follows, then every path
        // again.
        relink.emplace_back(uid, !turn_.empty() && !peer.relayOnly);
      } else if (!peer.remoteSet && nowUs - peer.offeredUs >= kReofferUs) {
        // An unanswered offer is repeated at most once per kReofferUs.
        peer.offeredUs = nowUs;
        resend.emplace_back(uid, IceDescription{false, peer.generation, peer.localSdp, peer.relayOnly});
      }
    }
  }
  for (const auto& [uid, description] : resend) options_.sendDescription(uid, description);
  for (const auto& [uid, relayOnly] : relink) {
    TLK_LOG(logger_, TLKLogLevelWarning, "net: no link to %lld yet, trying again%@", uid,
            std::string(relayOnly ? " through relays only" : ""));
    // Each retry makes a new generation, so anything from the old link is ignored.
    offer(uid, relayOnly);
  }
}

void NetSession::emit(const Events& events) {
  if (events.empty()) return;
  auto delegate = delegates_.session();
  if (!delegate) return;
  // Delegates are called outside the lock.
  for (const auto& [code, uid] : events) delegate->onEvent(*this, code, uid);
}

std::optional<int64_t> NetSession::relayPriority() const {
  std::lock_guard lock(mutex_);
  // No priority is given until a pong has arrived; after that it is 0.
  if (pongs_ == 0) return std::nullopt;
  return 0;
}

int32_t NetSession::relayPriorityConfidenceLevel() const {
  std::lock_guard lock(mutex_);
  // Confidence grows with the pongs received and stops at 10.
  return std::min(pongs_, 10);
}

void NetSession::setBandwidthUpperLimit(uint32_t kbps) {
  std::lock_guard lock(mutex_);
  upEstimate_.setUpperLimitKbps(kbps);
}

uint32_t NetSession::bandwidthUpperLimit() const {
  std::lock_guard lock(mutex_);
  return upEstimate_.upperLimitKbps();
}

std::array<int32_t, 7> NetSession::networkInfo(int64_t uid) const {
  std::lock_guard lock(mutex_);
  return presence_.networkInfo(uid, stats_);
}

TLKTransportStatistics NetSession::statistics() const {
  const int64_t nowUs = runtime_.clock().monotonicUs();
  std::lock_guard lock(mutex_);
  TLKTransportStatistics s = stats_;
  // Silence is marked from the monotonic time since the last accepted datagram.
  markSilence(s, nowUs - lastReceiveUs_);
  s.trafficInP2p = inP2p_;
  s.trafficOutP2p = outP2p_;
  s.trafficInRelay = inRelay_;
  s.trafficOutRelay = outRelay_;
  return s;
}

std::vector<std::pair<int64_t, int32_t>> NetSession::downRTT() const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<int64_t, int32_t>> out;
  for (const auto& [uid, peer] : peers_) out.emplace_back(uid, peer.rttMs);
  return out;
}

void NetSession::close() {
  // The data channel is closed first, so no more data is sent or fetched.
  if (data_) data_->close();
  std::vector<std::shared_ptr<IceLink>> links;
  {
    std::lock_guard lock(mutex_);
    // Once closed, queued tasks and link callbacks return without acting.
    closed_ = true;
    ticker_.cancel();
    for (auto& [uid, peer] : peers_)
      if (peer.link) links.push_back(std::move(peer.link));
  }
  // The links are destroyed after the lock is released, as in `reconcile`.
  links.clear();
}

int NetSession::malformedDatagrams() const {
  std::lock_guard lock(mutex_);
  return malformed_;
}

int NetSession::replayedDatagrams() const {
  std::lock_guard lock(mutex_);
  return replayed_;
}

}  // namespace tlk::net
