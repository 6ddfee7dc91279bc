/*
 * Runs one client's call session on the simulated network. Each outgoing packet is stamped with
 * the session, the sender and a per-hop sequence, then handed to SimNetwork. onPacket folds each
 * incoming packet into the statistics, presence and data-channel state under one mutex, and makes
 * its delegate calls after the lock is released. A once-a-second tick on the session's queue rolls
 * the per-second byte counts into the statistics, sends an echo probe and tells each active member
 * how large its video is shown. Data messages are numbered by a sender that a timer resends from
 * until they are acknowledged, while a receiver releases them in order and answers each one. start
 * must be called once the object is owned by a shared_ptr, because every timer it arms holds only
 * a weak reference.
 */
#include "Transport/Sim/SimSession.h"

#include <algorithm>
#include <atomic>
#include <optional>

namespace tlk::sim {

namespace {
// Full-HD area used to turn a view's width times height into a share of the screen; for example, a
// 960x540 view gives 518400 / 2073600 = 0.25.
constexpr double kScreenPixels = 1920.0 * 1080.0;

// How often unacknowledged data messages are looked at while there are any.
constexpr double kDataResendCheckSeconds = 0.05;

// Video splits into thumb and full video by isThumb, and every kind other than audio and video
// counts as data.
MemberMediaPresence::Medium mediumOf(const SimPacket& packet) {
  switch (packet.kind) {
    case MediaKind::Audio:
      return MemberMediaPresence::Medium::Audio;
    case MediaKind::Video:
      return packet.isThumb ? MemberMediaPresence::Medium::Thumb : MemberMediaPresence::Medium::Video;
    default:
      return MemberMediaPresence::Medium::Data;
  }
}

// Copies into a shared buffer, so the packet owns its bytes after the caller's span is gone.
Bytes copy(std::span<const uint8_t> bytes) {
  return std::make_shared<std::vector<uint8_t>>(bytes.begin(), bytes.end());
}

// Tells the relay that a session object is new, so that it numbers data messages from 1 again.
uint64_t nextDataStream() {
  // The atomic pre-increment gives each session its own number starting at 1, even when sessions
  // are built on different threads.
  static std::atomic<uint64_t> next{0};
  return ++next;
}
}  // namespace

SimSession::SimSession(SimNetwork& network, HostId host, int64_t sessionId, int64_t vuid,
                       std::vector<std::string> relays)
    : network_(network),
      host_(host),
      sessionId_(sessionId),
      vuid_(vuid),
      relays_(std::move(relays)),
      queue_(network.runtime().makeSerialQueue("com.tlkit.sim.session")),
      dataStream_(nextDataStream()) {
  // Silence is counted from the session's start.
  lastReceiveUs_ = lastContentUs_ = network.runtime().clock().monotonicUs();
  stats_.lastReceiveTimestamp = stats_.lastReceiveNotIncludeNoopTimestamp =
      network.runtime().clock().wallMs();
  // Media starts on the starting estimate, not on nothing, until the first second is measured.
  stats_.bandwidthUp = upEstimate_.kbps();
  stats_.bandwidthDown = downEstimate_.kbps();
  suggestMediaRates(stats_);
}

// Cancels both timers; any callback already queued finds the weak pointer expired and does
// nothing.
SimSession::~SimSession() {
  ticker_.cancel();
  dataResend_.cancel();
}

void SimSession::start() {
  std::weak_ptr<SimSession> weak = weak_from_this();
  // The weak capture lets the session be destroyed while the ticker is still armed.
  ticker_ = queue_->every(1.0, [weak] {
    if (auto self = weak.lock()) self->tick();
  });
  // App state is sent once right away, so peers learn the mute and camera state without waiting
  // for anything else.
  queue_->async([weak] {
    if (auto self = weak.lock()) self->sendAppState();
  });
}

void SimSession::setInitNet(int32_t net) {
  std::lock_guard lock(mutex_);
  initNet_ = net;
}
void SimSession::setActiveParticipants(std::vector<int64_t> uids) {
  std::lock_guard lock(mutex_);
  activeParticipants_ = std::move(uids);
}
std::vector<int64_t> SimSession::activeParticipants() const {
  std::lock_guard lock(mutex_);
  return activeParticipants_;
}
void SimSession::changeRelay(const Dict&) {
  // One relay serves the whole simulated network; a change only restarts the probing.
  std::lock_guard lock(mutex_);
  ++relayChanges_;
  // With no replies counted, relayPriority answers nullopt and the confidence level is 0 until
  // echo replies arrive again.
  echoReplies_ = 0;
}
int SimSession::relayChanges() const {
  std::lock_guard lock(mutex_);
  return relayChanges_;
}
std::optional<int64_t> SimSession::relayPriority() const {
  std::lock_guard lock(mutex_);
  if (echoReplies_ == 0) return std::nullopt;
  return 0;  // index of the relay in use
}
int32_t SimSession::relayPriorityConfidenceLevel() const {
  std::lock_guard lock(mutex_);
  // Confidence is the number of echo replies since the last relay change, capped at 10.
  return std::min(echoReplies_, 10);
}
void SimSession::setBandwidthUpperLimit(uint32_t kbps) {
  std::lock_guard lock(mutex_);
  // The limit is set on the upload estimator only.
  upEstimate_.setUpperLimitKbps(kbps);
}
uint32_t SimSession::bandwidthUpperLimit() const {
  std::lock_guard lock(mutex_);
  return upEstimate_.upperLimitKbps();
}

std::array<int32_t, 7> SimSession::networkInfo(int64_t uid) const {
  std::lock_guard lock(mutex_);
  return presence_.networkInfo(uid, stats_);
}

TLKTransportStatistics SimSession::statistics() const {
  const int64_t nowUs = network_.runtime().clock().monotonicUs();
  std::lock_guard lock(mutex_);
  TLKTransportStatistics s = stats_;
  // Silence is measured up to now rather than up to the last tick, and only on the returned copy,
  // so stats_ is left unchanged.
  markSilence(s, nowUs - lastReceiveUs_);
  // Totals since the session opened, unlike trafficIn and trafficOut, which cover only the last
  // second.
  s.trafficInRelay = static_cast<int64_t>(totalBytesIn_);
  s.trafficOutRelay = static_cast<int64_t>(totalBytesOut_);
  return s;
}

std::vector<std::pair<int64_t, int32_t>> SimSession::downRTT() const {
  std::lock_guard lock(mutex_);
  return peerRtts_;
}

void SimSession::reportNetworkInfo(int32_t score, int32_t jitterBufferLossRate) {
  std::lock_guard lock(mutex_);
  networkInfoReported_ = {score, jitterBufferLossRate};
}

std::pair<int32_t, int32_t> SimSession::lastNetworkInfo() const {
  std::lock_guard lock(mutex_);
  return networkInfoReported_;
}

void SimSession::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  // Only the ticker is cancelled: a pending resend check may still fire, but send refuses to send
  // once closed_ is set and armDataResend does not rearm.
  ticker_.cancel();
}
bool SimSession::isClosed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void SimSession::send(SimPacket packet) {
  {
    std::lock_guard lock(mutex_);
    // Once closed, nothing leaves the session, including acknowledgements and echo probes.
    if (closed_) return;
    packet.sessionId = sessionId_;
    packet.fromUid = vuid_;
    // Stamped under the lock, so the hop sequence runs 1, 2, 3… without gaps in the order packets
    // reach the network.
    packet.hopSeq = ++upSeq_;
    bytesOut_ += packet.wireBytes();
    totalBytesOut_ += packet.wireBytes();
  }
  network_.sendToServer(host_, std::move(packet));
}

void SimSession::sendMedia(MediaKind kind, std::span<const uint8_t> data, std::span<const uint8_t> context,
                           int16_t seqId, int64_t to, bool isIFrame, bool isThumb) {
  SimPacket p;
  p.type = PacketType::Media;
  p.kind = kind;
  p.payload = copy(data);
  p.context = copy(context);
  p.seqId = seqId;
  p.toUid = to;
  p.isIFrame = isIFrame;
  p.isThumb = isThumb;
  // Audio and video go out at once; only data messages are numbered for the reliable channel.
  if (kind != MediaKind::Data) return send(std::move(p));
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    p.dataStream = dataStream_;
    // Numbering happens under the same lock as the closed_ check and records the current time as
    // the send time.
    dataOut_.number(p, network_.runtime().clock().monotonicUs());
  }
  send(std::move(p));
  armDataResend();
}

void SimSession::armDataResend() {
  std::lock_guard lock(mutex_);
  // At most one resend check is outstanding at a time; resendData clears the flag when it runs.
  if (dataResendArmed_ || closed_) return;
  dataResendArmed_ = true;
  std::weak_ptr<SimSession> weak = weak_from_this();
  dataResend_ = queue_->after(kDataResendCheckSeconds, [weak] {
    if (auto self = weak.lock()) self->resendData();
  });
}

void SimSession::resendData() {
  std::vector<SimPacket> due;
  bool pending = false;
  {
    std::lock_guard lock(mutex_);
    dataResendArmed_ = false;
    // Picks the messages whose resend delay, derived from the current meRTT, has run out since
    // they were last sent.
    due = dataOut_.due(network_.runtime().clock().monotonicUs(), SimDataResendAfterUs(stats_.meRTT));
    pending = dataOut_.pending();
  }
  // Resends go through send, so each one gets a new hopSeq and counts toward this second's
  // outgoing bytes.
  for (auto& p : due) send(std::move(p));
  // The check rearms every 50 ms while anything is unacknowledged and stops once everything is.
  if (pending) armDataResend();
}

void SimSession::sendAudioData(std::span<const uint8_t> data, std::span<const uint8_t> context,
                               int16_t seqId) {
  sendMedia(MediaKind::Audio, data, context, seqId, 0, false, false);
}
void SimSession::sendVideoData(std::span<const uint8_t> data, std::span<const uint8_t> context, int16_t seqId,
                               bool isIFrame, bool isThumb) {
  sendMedia(MediaKind::Video, data, context, seqId, 0, isIFrame, isThumb);
}
void SimSession::sendData(std::span<const uint8_t> data, std::span<const uint8_t> context, int16_t seqId) {
  sendMedia(MediaKind::Data, data, context, seqId, 0, false, false);
}
void SimSession::sendData(std::span<const uint8_t> data, std::span<const uint8_t> context, int16_t seqId,
                          int64_t to) {
  sendMedia(MediaKind::Data, data, context, seqId, to, false, false);
}

void SimSession::askForIFrameFrom(int64_t uid) {
  SimPacket p;
  p.type = PacketType::Control;
  p.control = ControlKind::AskForIFrame;
  p.toUid = uid;
  send(std::move(p));
}

void SimSession::sendAppState() {
  SimPacket p;
  p.type = PacketType::Control;
  p.control = ControlKind::AppState;
  const AppSignal app = appSignal();
  p.muted = app.muted;
  p.cameraOn = app.cameraOn;
  send(std::move(p));
}

// State changes are made under the lock, while events, the acknowledgement and delegate calls wait
// until it is released. send and the delegates may take the same non-recursive mutex.
void SimSession::onPacket(const SimPacket& packet) {
  const int64_t nowUs = network_.runtime().clock().monotonicUs();
  const int64_t wallMs = network_.runtime().clock().wallMs();
  Events events;
  std::vector<SimPacket> dataReady;  // data messages now in order
  std::optional<SimPacket> dataAck;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    lastReceiveUs_ = nowUs;
    stats_.lastReceiveTimestamp = wallMs;
    bytesIn_ += packet.wireBytes();
    totalBytesIn_ += packet.wireBytes();
    // Loss is counted from the relay's hop sequence; a packet with hopSeq 0 is left out.
    if (packet.hopSeq) downLoss_.onPacket(packet.hopSeq);
    switch (packet.type) {
      case PacketType::EchoReply:
        // Round trip to the relay in ms; for example, an echo stamped at 1,000,000 µs and answered
        // at 1,045,000 µs gives 45.
        stats_.meRTT = static_cast<int32_t>((nowUs - packet.echoSentUs) / 1000);
        ++echoReplies_;
        break;
      case PacketType::Report:
        stats_.lossRateUp = packet.lossRateUp;
        stats_.downRTT = packet.peerRttMs;
        stats_.uiMaxViewScreenRatio = packet.viewRatioMax;
        peerRtts_ = packet.peerRtts;
        break;
      case PacketType::Control:
        if (packet.control == ControlKind::AppState)
          presence_.onAppState(packet.fromUid, packet.muted, packet.cameraOn, events);
        break;
      case PacketType::Media:
        if (packet.kind == MediaKind::Data) {
          // A pure acknowledgement only frees sent messages; it does not count as content or
          // presence.
          if (packet.dataAckOnly) {
            dataOut_.acknowledge(packet.dataAck);
            break;
          }
          // May release none or several messages, and every data packet, even a repeat, is
          // answered with the current cumulative acknowledgement.
          dataReady = dataIn_.accept(packet);
          dataAck = SimDataAck(dataIn_.ack());
          dataAck->dataStream = dataStream_;
        }
        lastContentUs_ = nowUs;
        stats_.lastReceiveNotIncludeNoopTimestamp = wallMs;
        jitter_.onPacket(packet.sentUs, nowUs);
        presence_.onMedia(packet.fromUid, mediumOf(packet), packet.wireBytes(), nowUs, events);
        break;
      default:
        break;
    }
  }
  emit(events);
  // Sent after unlocking because send takes the mutex itself.
  if (dataAck) send(std::move(*dataAck));

  if (packet.type == PacketType::Control && packet.control == ControlKind::AskForIFrame) {
    if (auto video = delegates_.video()) video->askForIFrameFrom(*this, packet.fromUid, packet.isThumb);
    return;
  }
  if (packet.type != PacketType::Media) return;
  // A missing payload or context is passed on as an empty span.
  std::span<const uint8_t> data =
      packet.payload ? std::span<const uint8_t>(*packet.payload) : std::span<const uint8_t>();
  std::span<const uint8_t> context =
      packet.context ? std::span<const uint8_t>(*packet.context) : std::span<const uint8_t>();
  switch (packet.kind) {
    case MediaKind::Audio:
      if (auto d = delegates_.audio())
        d->didReceiveAudioData(*this, data, context, packet.seqId, packet.fromUid);
      break;
    case MediaKind::Video:
      if (auto d = delegates_.video())
        d->didReceiveVideoData(*this, data, context, packet.seqId, packet.fromUid);
      break;
    case MediaKind::Data:
      // Delivery follows the receiver's order rather than the packet itself, so one packet that
      // fills a gap can release several messages.
      for (const SimPacket& p : dataReady) {
        auto d = delegates_.data();
        if (!d) break;
        d->didReceiveData(*this,
                          p.payload ? std::span<const uint8_t>(*p.payload) : std::span<const uint8_t>(),
                          p.context ? std::span<const uint8_t>(*p.context) : std::span<const uint8_t>(),
                          p.seqId, p.fromUid);
      }
      break;
  }
}

void SimSession::tick() {
  const int64_t nowUs = network_.runtime().clock().monotonicUs();
  Events events;
  SimPacket echo;
  echo.type = PacketType::Echo;
  echo.echoSentUs = nowUs;
  std::optional<bool> lowBandwidthVideo;
  std::vector<int64_t> members;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    TLKTransportStatistics& s = stats_;
    // Clamped to INT32_MAX to fit the 32-bit statistics fields.
    s.trafficIn = static_cast<int32_t>(std::min<uint64_t>(bytesIn_, INT32_MAX));
    s.trafficOut = static_cast<int32_t>(std::min<uint64_t>(bytesOut_, INT32_MAX));
    // Kilobits sent in this second; for example, 125,000 bytes × 8 / 1000 = 1000 kbps.
    const double sentKbps = static_cast<double>(bytesOut_) * 8.0 / 1000.0;
    // Reset after reading, so each tick sees one second's traffic.
    bytesIn_ = bytesOut_ = 0;
    s.lossRateDown = lastLossDown_ = downLoss_.takePercent();
    s.jitterCount = jitter_.jitterMs();
    s.RTT = s.meRTT + s.downRTT;
    deriveSecondFigures(s, s.meRTT, upEstimate_, downEstimate_, sentKbps);
    // Counts seconds with nothing received for longer than kNoReceiveWarningUs; the count is never
    // reset, so liveAccumulateTime is a running total.
    if (nowUs - lastReceiveUs_ > kNoReceiveWarningUs) ++stalledSeconds_;
    s.liveAccumulateTime = stalledSeconds_;
    echo.rttMs = s.meRTT;
    presence_.tick(nowUs, events);
    // The delegate is told only when the gate returns a value.
    lowBandwidthVideo = lowBandwidthGate_.update(s.bandwidthDown);
    members = activeParticipants_;
  }
  send(std::move(echo));
  emit(events);

  auto video = delegates_.video();
  if (!video) return;
  if (lowBandwidthVideo) video->stopAcceptVideoForLowBandwidth(*this, *lowBandwidthVideo);
  // Tell each sender how large its video is shown here, for its bit-rate choice.
  for (int64_t uid : members) {
    if (uid == vuid_) continue;
    const auto pos = video->requestUIInfoViewPos(*this, uid);
    SimPacket ratio;
    ratio.type = PacketType::Control;
    ratio.control = ControlKind::ViewRatio;
    ratio.toUid = uid;
    // Shown area over full HD, capped at 1 (a 3840x2160 view gives 4 and sends 1); with no view
    // position the ratio is 0.
    ratio.viewRatio = pos ? std::min(1.0, double(pos->width) * double(pos->height) / kScreenPixels) : 0.0;
    send(std::move(ratio));
  }
}

void SimSession::emit(const Events& events) {
  // Presence events reach the session delegate in the order they were produced; they are dropped
  // when there is no delegate.
  if (events.empty()) return;
  auto delegate = delegates_.session();
  if (!delegate) return;
  for (const auto& [code, uid] : events) delegate->onEvent(*this, code, uid);
}

}  // namespace tlk::sim
