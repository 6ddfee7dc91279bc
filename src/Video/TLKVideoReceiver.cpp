/*
 * Routes each sender's incoming video packets to its own TLKVideoSessionIn and hands decoded
 * frames to a weakly held delegate. A session is created on the first packet, unless an active
 * participant list leaves the sender out. The session map, the list, the transport session and the
 * delegate share lock_, and calls to sessions, the delegate and the transport run on copied shared
 * pointers after the lock is released. Sessions taken out of the map are moved into local
 * containers, so they are destroyed after the lock is released.
 */
#include "Video/TLKVideoReceiver.h"

#include <algorithm>

#include "Runtime/Random.h"

namespace tlk {

// The receiver must be owned by a shared_ptr because receiveVideoData gives weak_from_this() to
// each new session.
std::shared_ptr<TLKVideoReceiver> TLKVideoReceiver::create(TLKVideoSessionInEnvironment environment) {
  return std::shared_ptr<TLKVideoReceiver>(new TLKVideoReceiver(std::move(environment)));
}

TLKVideoReceiver::TLKVideoReceiver(TLKVideoSessionInEnvironment environment) : env_(std::move(environment)) {}

TLKVideoReceiver::~TLKVideoReceiver() = default;

void TLKVideoReceiver::setTransportSession(std::shared_ptr<TLKTransportSession> session) {
  std::lock_guard lock(lock_);
  transportSession_ = std::move(session);
}

std::shared_ptr<TLKTransportSession> TLKVideoReceiver::transportSession() const {
  std::lock_guard lock(lock_);
  return transportSession_;
}

void TLKVideoReceiver::setDelegate(std::weak_ptr<TLKVideoSessionInDelegate> delegate) {
  std::lock_guard lock(lock_);
  delegate_ = std::move(delegate);
}

std::shared_ptr<TLKVideoSessionInDelegate> TLKVideoReceiver::delegate() const {
  std::lock_guard lock(lock_);
  return delegate_.lock();
}

// nullopt removes the filter, keeping every session and accepting any sender. With a list,
// sessions for uids not in it are dropped. For example, the list {5, 7} with sessions 5 and 6
// removes 6.
void TLKVideoReceiver::setActiveParticipants(std::optional<std::vector<int64_t>> participants) {
  std::vector<std::shared_ptr<TLKVideoSessionIn>> dropped;  // destroyed outside the lock
  std::lock_guard lock(lock_);
  activeParticipants_ = std::move(participants);
  if (!activeParticipants_) return;
  for (auto it = videoSessionIns_.begin(); it != videoSessionIns_.end();) {
    if (std::ranges::count(*activeParticipants_, it->first) == 0) {
      dropped.push_back(std::move(it->second));
      it = videoSessionIns_.erase(it);
    } else {
      ++it;
    }
  }
}

void TLKVideoReceiver::didReceiveVideoData(TLKTransportSession& /*session*/, std::span<const uint8_t> data,
                                           std::span<const uint8_t> context, int16_t seqId, int64_t from) {
  receiveVideoData(data, context, seqId, from);
}

// Packets arriving before the engine runs are discarded. A context of the wrong size becomes null
// and is still passed on with the data.
void TLKVideoReceiver::receiveVideoData(std::span<const uint8_t> data, std::span<const uint8_t> contextBytes,
                                        int16_t seqId, int64_t from) {
  TLKLogger& logger = env_.codec.logger;
  if (!isRunning_) {
    TLK_LOG(logger, TLKLogLevelWarning,
            "transportSession didReceiveVideoData seq:%d from:%lld but videoEngine has not start yet",
            int(seqId), from);
    return;
  }
  auto context = TLKVideoFrameContext::initWithData(contextBytes, logger);
  std::shared_ptr<TLKVideoSessionIn> session;
  bool refused = false;
  {
    std::lock_guard lock(lock_);
    if (auto found = videoSessionIns_.find(from); found != videoSessionIns_.end()) {
      session = found->second;
    } else if (activeParticipants_ && std::ranges::count(*activeParticipants_, from) == 0) {
      refused = true;
    } else {
      session = TLKVideoSessionIn::initWithFrom(env_, from);
      session->setDelegate(weak_from_this());
      videoSessionIns_.emplace(from, session);
    }
  }
  if (refused) {
    // Refusals are logged only about once in 20, chosen at random, so a steady stream from an
    // excluded uid does not flood the log.
    if (env_.codec.runtime.random().oneIn(20)) {
      TLK_LOG(logger, TLKLogLevelWarning,
              "transportSession didReceiveVideoData seq:%d from:%lld but activeParticipants dont include the "
              "uid (1/20)",
              int(seqId), from);
    }
    return;
  }
  session->processReceiveVideoData(data, std::move(context), seqId, from);
}

std::shared_ptr<TLKVideoSessionIn> TLKVideoReceiver::session(int64_t uid) const {
  std::lock_guard lock(lock_);
  auto found = videoSessionIns_.find(uid);
  return found == videoSessionIns_.end() ? nullptr : found->second;
}

// Returns a copy so callers such as the background and foreground handlers can loop without
// holding lock_.
std::vector<std::shared_ptr<TLKVideoSessionIn>> TLKVideoReceiver::sessions() const {
  std::lock_guard lock(lock_);
  std::vector<std::shared_ptr<TLKVideoSessionIn>> out;
  for (const auto& [uid, session] : videoSessionIns_) out.push_back(session);
  return out;
}

void TLKVideoReceiver::removeAllSessions() {
  std::map<int64_t, std::shared_ptr<TLKVideoSessionIn>> dropped;
  std::lock_guard lock(lock_);
  dropped.swap(videoSessionIns_);
}

void TLKVideoReceiver::handleEnterBackground() {
  for (const auto& session : sessions()) session->handleEnterBackground();
}

void TLKVideoReceiver::handleEnterForeground() {
  for (const auto& session : sessions()) session->handleEnterForeground();
}

// Does nothing when no session exists for uid.
void TLKVideoReceiver::invalidateH265Of(int64_t uid) {
  if (auto found = session(uid)) found->invalidateH265();
}

void TLKVideoReceiver::receiveVideoFrame(const std::shared_ptr<codec::PixelBuffer>& picture,
                                         const std::shared_ptr<TLKVideoFrameContext>& context, int64_t from) {
  // Frames are dropped silently once the delegate has gone.
  if (auto target = delegate()) target->receiveVideoFrame(picture, context, from);
}

void TLKVideoReceiver::requestIFrameFrom(int64_t from) {
  if (auto session = transportSession()) session->askForIFrameFrom(from);
}

}  // namespace tlk
