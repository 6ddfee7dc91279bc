/*
 * Routes each received audio packet by sender uid to that sender's TLKAudioSessionIn. The session
 * is created on the sender's first packet when no participant list is set or the list includes the
 * uid. Playback pulls through requestDataFromAudioInsOfSize, which copies the session list, works
 * out a mix threshold from the priorities, and asks every session for a block. The participant
 * list drops sessions for uids it leaves out, and the accept list sets each session's need-mixing
 * flag. mutex_ guards the map and the settings, and session methods are called on copies taken
 * outside it.
 */
#include "Audio/TLKAudioReceiver.h"

#include <algorithm>
#include <functional>

#include "Audio/TLKAudioFrameContext.h"
#include "Audio/TLKAudioSessionIn.h"
#include "Audio/TLKJitterLossRules.h"
#include "Runtime/Random.h"
#include "Runtime/Runtime.h"
#include "Transport/TLKLog.h"
#include "Transport/TLKSdwan.h"

namespace tlk {

TLKAudioReceiver::TLKAudioReceiver(TLKSdwan& service, TLKCallQualityMgr& quality, int32_t sampleRate,
                                   int32_t frameMs, std::weak_ptr<TLKAudioSessionInDelegate> sessionDelegate)
    : service_(service),
      quality_(quality),
      sampleRate_(sampleRate),
      frameMs_(frameMs),
      sessionDelegate_(std::move(sessionDelegate)) {}

TLKAudioReceiver::~TLKAudioReceiver() = default;

void TLKAudioReceiver::didReceiveAudioData(std::span<const uint8_t> payload,
                                           std::span<const uint8_t> contextBytes, int16_t seqId,
                                           int64_t uid) {
  // The header is parsed before the lock. A bad header yields nullopt, which is still passed on to
  // the session.
  const auto context = TLKAudioFrameContext::initWithData(contextBytes, service_.logger());
  std::shared_ptr<TLKAudioSessionIn> session;
  {
    std::lock_guard lock(mutex_);
    if (auto found = audioSessionIns_.find(uid); found != audioSessionIns_.end()) {
      session = found->second;
    } else if (!activeParticipants_ || std::ranges::count(*activeParticipants_, uid) > 0) {
      session =
          TLKAudioSessionIn::initWithFrom(uid, sampleRate_, frameMs_, service_, quality_, sessionDelegate_);
      // If a session cannot be created, the packet is dropped.
      if (!session) return;
      session->setAudioPreferredMode(preferredMode_);
      // A new session takes the current preferred mode and accept-list state, as existing ones
      // already have.
      session->setNeedMixing(!audioAcceptList_ || audioAcceptList_->contains(uid));
      audioSessionIns_.emplace(uid, session);
    }
  }
  if (session) {
    session->processReceiveAudioData(payload, context, seqId, uid);
  } else if (service_.runtime().random().oneIn(50)) {
    TLK_LOG(service_.logger(), TLKLogLevelWarning,
            "transportSession didReceiveAudioData seq:%d from:%lld but activeParticipants dont include the "
            "uid (1/50)",
            int(seqId), (long long)uid);
  }
}

int32_t TLKAudioReceiver::mixThreshold(
    const std::vector<std::shared_ptr<TLKAudioSessionIn>>& sessions) const {
  const size_t maxMixNum = size_t(getMaxMixNum());
  // With no more sessions than maxMixNum, the threshold is 1.
  if (sessions.size() <= maxMixNum) return 1;
  std::vector<int32_t> priorities;
  priorities.reserve(sessions.size());
  for (const auto& session : sessions)
    priorities.push_back(session->needMixing() ? session->mixPriority() : 0);
  // Sessions that don't need mixing count as priority 0. This partial sort puts the maxMixNum-th
  // largest priority at that index. For maxMixNum 2 and priorities {5, 0, 3, 7} the threshold is
  // 5.
  std::nth_element(priorities.begin(), priorities.begin() + (maxMixNum - 1), priorities.end(),
                   std::greater<>());
  const int32_t threshold = priorities[maxMixNum - 1];
  // A threshold of 0 is raised to 1.
  return threshold == 0 ? 1 : threshold;
}

std::vector<std::vector<int16_t>> TLKAudioReceiver::requestDataFromAudioInsOfSize(int32_t size) {
  // Session calls run on a copy of the list, so mutex_ is not held while sessions produce audio.
  const auto snapshot = sessions();
  const int32_t threshold = mixThreshold(snapshot);
  std::vector<std::vector<int16_t>> blocks;
  for (const auto& session : snapshot) {
    if (auto block = session->requestDataOfSize(size, threshold)) blocks.push_back(std::move(*block));
  }
  return blocks;
}

void TLKAudioReceiver::setActiveParticipants(std::optional<std::vector<int64_t>> participants) {
  std::vector<std::shared_ptr<TLKAudioSessionIn>> removed;
  {
    std::lock_guard lock(mutex_);
    activeParticipants_ = std::move(participants);
    // Clearing the list (nullopt) lifts the filter but removes no session.
    if (!activeParticipants_) return;
    std::erase_if(audioSessionIns_, [&](auto& entry) {
      if (std::ranges::count(*activeParticipants_, entry.first) > 0) return false;
      removed.push_back(std::move(entry.second));
      return true;
    });
  }
  // The removed sessions (and their jitter-buffer dumps) go away outside the lock.
}

void TLKAudioReceiver::setAudioAcceptList(std::optional<std::set<int64_t>> acceptList) {
  std::lock_guard lock(mutex_);
  audioAcceptList_ = std::move(acceptList);
  // Existing sessions follow the new list; nullopt marks every session for mixing.
  for (auto& [uid, session] : audioSessionIns_)
    session->setNeedMixing(!audioAcceptList_ || audioAcceptList_->contains(uid));
}

int32_t TLKAudioReceiver::checkedMaxMixNum(int32_t maxMixNum, TLKLogger& logger) {
  if (maxMixNum >= 1 && maxMixNum <= 20) return maxMixNum;
  TLK_LOG(logger, TLKLogLevelWarning, "error set maxMixNum:%d, should between 1-20", maxMixNum);
  // Values outside 1-20, such as 0 or 25, fall back to 10.
  return 10;
}

void TLKAudioReceiver::setMaxMixNum(int32_t maxMixNum) {
  // The value is checked and logged before mutex_ is taken.
  maxMixNum = checkedMaxMixNum(maxMixNum, service_.logger());
  std::lock_guard lock(mutex_);
  maxMixNum_ = maxMixNum;
}

int32_t TLKAudioReceiver::getMaxMixNum() const {
  std::lock_guard lock(mutex_);
  return maxMixNum_;
}

void TLKAudioReceiver::setAudioPreferredMode(int32_t mode) {
  std::lock_guard lock(mutex_);
  preferredMode_ = mode;
}

std::shared_ptr<TLKAudioSessionIn> TLKAudioReceiver::session(int64_t uid) const {
  std::lock_guard lock(mutex_);
  auto found = audioSessionIns_.find(uid);
  return found == audioSessionIns_.end() ? nullptr : found->second;
}

std::vector<std::shared_ptr<TLKAudioSessionIn>> TLKAudioReceiver::sessions() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<TLKAudioSessionIn>> all;
  for (const auto& [uid, session] : audioSessionIns_) all.push_back(session);
  return all;
}

int32_t TLKAudioReceiver::requestJitterBufferAudioRepeatFactorOf(int64_t uid) {
  auto found = session(uid);
  if (!found) return 0;
  // The factor is passed to updateAudioRepeatFactor with the session's mixing state and loss rate.
  // Whatever it holds afterwards is stored on the session and returned.
  int32_t factor = found->audioRepeatFactor();
  updateAudioRepeatFactor(factor, found->isMixing(), found->getJitterBufferLostRate());
  found->setAudioRepeatFactor(factor);
  return factor;
}

int32_t TLKAudioReceiver::getJitterBuffersAverageLossRateIns() const {
  std::vector<TLKMixedSessionLoss> mixed;
  for (const auto& session : sessions()) {
    // Only sessions currently being mixed count toward the average.
    if (session->isMixing())
      mixed.push_back({session->getJitterBufferLostRate(), session->audioRepeatFactor()});
  }
  return averageJitterLossRate(mixed);
}

int16_t TLKAudioReceiver::getCurrentPlayingSeqidOf(int64_t uid) const {
  auto found = session(uid);
  // An unknown uid gives 0.
  return found ? found->currentSeqid() : 0;
}

int32_t TLKAudioReceiver::getAudioFrameMsOf(int64_t uid) const {
  auto found = session(uid);
  // An unknown uid gives a frame duration of 10 ms.
  return found ? found->getAudioFrameMs() : 10;
}

void TLKAudioReceiver::setVideoDelayExtra(int32_t frames, int64_t uid) {
  if (auto found = session(uid)) found->setVideoDelayExtra(frames);
}

}  // namespace tlk
