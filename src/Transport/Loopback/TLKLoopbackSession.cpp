/*
 * Implements a transport session for tests that sends nothing. Each send is copied into a list,
 * setters only store values for the matching getters and inspection calls to return, and deliver
 * calls hand media and events straight to the registered delegates. One mutex guards every stored
 * value, while the deliver calls take no lock. Closing stops further sends from being recorded but
 * does not stop delivery.
 */
#include "Transport/Loopback/TLKLoopbackSession.h"

namespace tlk {

namespace {
// Spans borrow the caller's buffers, which may change after a send returns, so each recorded send
// owns a copy.
std::vector<uint8_t> copy(std::span<const uint8_t> bytes) {
  return {bytes.begin(), bytes.end()};
}
}  // namespace

TLKLoopbackSession::TLKLoopbackSession(int64_t sessionId, int64_t vuid, std::vector<std::string> relays)
    : sessionId_(sessionId), vuid_(vuid), relays_(std::move(relays)) {}

// Kept inside the app state so a test reads it through appState() together with the flags.
void TLKLoopbackSession::setInitNet(int32_t net) {
  std::lock_guard lock(mutex_);
  appState_.initNet = net;
}
void TLKLoopbackSession::setActiveParticipants(std::vector<int64_t> uids) {
  std::lock_guard lock(mutex_);
  activeParticipants_ = std::move(uids);
}
std::vector<int64_t> TLKLoopbackSession::activeParticipants() const {
  std::lock_guard lock(mutex_);
  return activeParticipants_;
}
// Ignores the new relay; relays() keeps the list given at construction.
void TLKLoopbackSession::changeRelay(const Dict&) {}
std::optional<int64_t> TLKLoopbackSession::relayPriority() const {
  std::lock_guard lock(mutex_);
  return relayPriority_;
}
int32_t TLKLoopbackSession::relayPriorityConfidenceLevel() const {
  std::lock_guard lock(mutex_);
  return relayPriorityConfidenceLevel_;
}
// Sets what relayPriority and relayPriorityConfidenceLevel return. Both change under one lock, so
// a reader never sees one updated without the other.
void TLKLoopbackSession::setRelayPriority(std::optional<int64_t> priority, int32_t confidenceLevel) {
  std::lock_guard lock(mutex_);
  relayPriority_ = priority;
  relayPriorityConfidenceLevel_ = confidenceLevel;
}
void TLKLoopbackSession::setBandwidthUpperLimit(uint32_t kbps) {
  std::lock_guard lock(mutex_);
  appState_.bandwidthUpperLimit = kbps;
}
uint32_t TLKLoopbackSession::bandwidthUpperLimit() const {
  std::lock_guard lock(mutex_);
  return appState_.bandwidthUpperLimit;
}
// Seven zeros for any member.
std::array<int32_t, 7> TLKLoopbackSession::networkInfo(int64_t) const {
  return {};
}
// A default-constructed value until setStatistics is called, then the last one set.
TLKTransportStatistics TLKLoopbackSession::statistics() const {
  std::lock_guard lock(mutex_);
  return stats_;
}
void TLKLoopbackSession::setStatistics(const TLKTransportStatistics& stats) {
  std::lock_guard lock(mutex_);
  stats_ = stats;
}
std::vector<std::pair<int64_t, int32_t>> TLKLoopbackSession::downRTT() const {
  std::lock_guard lock(mutex_);
  return downRTT_;
}
void TLKLoopbackSession::setDownRTT(std::vector<std::pair<int64_t, int32_t>> rtts) {
  std::lock_guard lock(mutex_);
  downRTT_ = std::move(rtts);
}
// Appended in call order; repeated reports are kept.
void TLKLoopbackSession::reportNetworkInfo(int32_t score, int32_t jitterBufferLossRate) {
  std::lock_guard lock(mutex_);
  networkInfoReports_.emplace_back(score, jitterBufferLossRate);
}
std::vector<std::pair<int32_t, int32_t>> TLKLoopbackSession::reportedNetworkInfo() const {
  std::lock_guard lock(mutex_);
  return networkInfoReports_;
}
// Only marks the session closed. From now on, record drops sends, while deliver calls and setters
// keep working.
void TLKLoopbackSession::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}
bool TLKLoopbackSession::isClosed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void TLKLoopbackSession::record(Sent sent) {
  // The lock is held across the check and the append, so a concurrent close cannot let a send in
  // after it, and sends keep their call order.
  std::lock_guard lock(mutex_);
  if (!closed_) sent_.push_back(std::move(sent));
}
// Returns a copy, so a test can inspect it while sends go on.
std::vector<TLKLoopbackSession::Sent> TLKLoopbackSession::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

void TLKLoopbackSession::sendAudioData(std::span<const uint8_t> data, std::span<const uint8_t> context,
                                       int16_t seqId) {
  // Audio and broadcast data carry no recipient, and their frame flags stay false.
  record({Kind::Audio, copy(data), copy(context), seqId, std::nullopt});
}
void TLKLoopbackSession::sendVideoData(std::span<const uint8_t> data, std::span<const uint8_t> context,
                                       int16_t seqId, bool isIFrame, bool isThumb) {
  record({Kind::Video, copy(data), copy(context), seqId, std::nullopt, isIFrame, isThumb});
}
void TLKLoopbackSession::askForIFrameFrom(int64_t uid) {
  std::lock_guard lock(mutex_);
  iFrameRequests_.push_back(uid);
}
std::vector<int64_t> TLKLoopbackSession::iFrameRequests() const {
  std::lock_guard lock(mutex_);
  return iFrameRequests_;
}
void TLKLoopbackSession::sendData(std::span<const uint8_t> data, std::span<const uint8_t> context,
                                  int16_t seqId) {
  record({Kind::Data, copy(data), copy(context), seqId, std::nullopt});
}
void TLKLoopbackSession::sendData(std::span<const uint8_t> data, std::span<const uint8_t> context,
                                  int16_t seqId, int64_t to) {
  // The only send that records a recipient.
  record({Kind::Data, copy(data), copy(context), seqId, to});
}

// App-state setters only store the flag; nothing is sent to other members.
void TLKLoopbackSession::setAppMuted(bool muted) {
  std::lock_guard lock(mutex_);
  appState_.muted = muted;
}
void TLKLoopbackSession::setAppInterrupted(bool interrupted) {
  std::lock_guard lock(mutex_);
  appState_.interrupted = interrupted;
}
void TLKLoopbackSession::setAppAudioInterrupted(bool interrupted) {
  std::lock_guard lock(mutex_);
  appState_.audioInterrupted = interrupted;
}
void TLKLoopbackSession::setAppForeground(bool foreground) {
  std::lock_guard lock(mutex_);
  appState_.foreground = foreground;
}
void TLKLoopbackSession::setAppCameraOn(bool on) {
  std::lock_guard lock(mutex_);
  appState_.cameraOn = on;
}
TLKLoopbackSession::AppState TLKLoopbackSession::appState() const {
  std::lock_guard lock(mutex_);
  return appState_;
}

// Delegates are called outside any lock: they may call back into the session.
void TLKLoopbackSession::deliverAudio(std::span<const uint8_t> data, std::span<const uint8_t> context,
                                      int16_t seqId, int64_t from) {
  // Nothing happens when no delegate of that kind is set. The delegate runs on the caller's
  // thread.
  if (auto d = delegates_.audio()) d->didReceiveAudioData(*this, data, context, seqId, from);
}
void TLKLoopbackSession::deliverVideo(std::span<const uint8_t> data, std::span<const uint8_t> context,
                                      int16_t seqId, int64_t from) {
  if (auto d = delegates_.video()) d->didReceiveVideoData(*this, data, context, seqId, from);
}
void TLKLoopbackSession::deliverData(std::span<const uint8_t> data, std::span<const uint8_t> context,
                                     int16_t seqId, int64_t from) {
  if (auto d = delegates_.data()) d->didReceiveData(*this, data, context, seqId, from);
}
void TLKLoopbackSession::deliverEvent(int32_t event, int64_t uid) {
  if (auto d = delegates_.session()) d->onEvent(*this, event, uid);
}

}  // namespace tlk
