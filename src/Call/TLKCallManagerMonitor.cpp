// The one-second in-call monitor: link status to the application and the quality report, state sync
// in multiparty calls, and the end of calls whose data stopped.
#include <algorithm>
#include <climits>

#include "Call/TLKCallConstants.h"
#include "Call/TLKCallManager.h"
#include "Call/TLKCallManagerDelegate.h"
#include "Call/TLKCallSignalPayloads.h"
#include "Call/TLKCallStatus.h"
#include "Call/TLKMediaBinding.h"
#include "CallQualityReport/TLKCallQualityMgr.h"
#include "Transport/TLKSdwan.h"

namespace tlk {

namespace {
// Silence longer than 45 seconds ends the call.
constexpr int64_t kNoDataHangupMs = 45'000;
// Signal silence after which multiparty calls reset the UDP signal channel.
constexpr double kSignalSilenceResetSeconds = 15;

// Copies the transport figures and overrides reachability; no data for over 3 seconds takes
// precedence over the warning flag.
TLKCallStatus statusOf(const TLKTransportStatistics& s) {
  TLKCallStatus status;
  status.bandwidthDown = s.bandwidthDown;
  status.bandwidthUp = s.bandwidthUp;
  status.trafficIn = s.trafficIn;
  status.trafficOut = s.trafficOut;
  status.meRTT = s.meRTT;
  status.downRTT = s.downRTT;
  status.RTT = s.avgRTT;
  status.repairRate = s.repairRate;
  status.jitterCount = s.jitterCount;
  status.lossRateDown = s.lossRateDown;
  status.lossRateUp = s.lossRateUp;
  status.networkReachable = s.networkReachable;
  status.liveAccumulateTime = s.liveAccumulateTime;
  if (s.noReceivedOver3s) {
    status.networkReachable = TLKNetworkReachableNoDataOver3s;
  } else if (s.noReceivedWarning) {
    status.networkReachable = TLKNetworkReachableWarning;
  }
  return status;
}
}  // namespace

// Each start bumps monitorGeneration_; the timer is created later on the main queue, and only if
// no stop or restart has bumped the generation since.
void TLKCallManager::startMonitor() {
  inCallSinceMs_ = nowMs();
  const uint64_t generation = ++monitorGeneration_;
  std::weak_ptr<TLKCallManager> weak = weak_from_this();
  deps_.sdwan.dispatch().runAsyncOnMainQueue([weak, generation] {
    auto self = weak.lock();
    if (!self) return;
    std::lock_guard lock(self->callMutex_);
    // The call may have ended before the main queue got here.
    if (generation != self->monitorGeneration_) return;
    // Every tick carries its generation, so ticks from a stopped or replaced monitor return at
    // once.
    self->monitorTimer_ = self->deps_.sdwan.dispatch().mainQueue().every(1.0, [weak, generation] {
      if (auto self = weak.lock()) self->monitorTick(generation);
    });
  });
}

void TLKCallManager::stopMonitor() {
  // The bump alone stops ticks already queued and keeps a pending start from arming a timer.
  ++monitorGeneration_;
  monitorTimer_.cancel();
  monitorTimer_ = {};
}

void TLKCallManager::monitorTick(uint64_t generation) {
  // A strong reference taken under the lock: leaving the call closes and drops the session on
  // another thread, and a tick that already started must not lose it halfway.
  std::shared_ptr<TLKTransportSession> session;
  // Call info and times are copied under the lock; everything after works on the copies without
  // it.
  TLKCallInfo call(logger());
  double lastSignalSeconds;
  int64_t inCallSinceMs;
  {
    std::lock_guard lock(callMutex_);
    if (generation != monitorGeneration_) return;
    session = transportSession_;
    call = currentCallInfo_;
    lastSignalSeconds = lastTimeRecvSignal_;
    inCallSinceMs = inCallSinceMs_;
  }
  const int64_t now = nowMs();
  TLKCallQualityMgr& quality = deps_.quality;
  // Until the call screen activates the audio there is no session; silence is counted from the entry.
  const TLKTransportStatistics stats = session ? session->statistics() : TLKTransportStatistics{};
  const int64_t lastReceiveMs = session ? stats.lastReceiveTimestamp : inCallSinceMs;
  const int64_t lastContentMs = session ? stats.lastReceiveNotIncludeNoopTimestamp : inCallSinceMs;

  TLKCallStatus status = statusOf(stats);
  status.audioQuality = deps_.media->audioQuality();
  status.jitterBufferLossRate = deps_.media->jitterBufferLossRate();
  status.voiceRatio = 0;
  status.denoiseOn = true;
  // With more than one active participant this holds -1 when upstream bandwidth is below 1,
  // otherwise the current time in ms.
  if (session && session->activeParticipants().size() > 1)
    status.lastBandwidthdUpAvailable = status.bandwidthUp < 1 ? -1 : now;
  // One score a second: it also feeds the real-time report, which counts samples.
  const int32_t score = status.getNetworkQuality(deps_.sdwan.runtime().clock(),
                                                 deps_.sdwan.runtime().random(), logger(), quality);
  if (session) session->reportNetworkInfo(score, status.jitterBufferLossRate);
  notifyMain([status](TLKCallManagerDelegate& d) { d.onCallStatus(status); });

  // The count persists across ticks: the sync signal goes out every 5th tick in mode 2 and silence
  // is checked every 10th, so about every 5 and 10 seconds.
  const int32_t tick = ++tickCount_;
  if (call.mode == 2 && tick % 5 == 0 && session) sendSyncSignal(call, *session);
  if (tick % 10 == 0) checkSilence(call.mode, now, lastReceiveMs, lastContentMs, lastSignalSeconds);

  quality.handleCallStatus({.bandwidthDown = status.bandwidthDown,
                            .bandwidthUp = status.bandwidthUp,
                            .downRTT = status.downRTT,
                            .meRTT = status.meRTT,
                            .lossRateDown = status.lossRateDown,
                            .lossRateUp = status.lossRateUp});
  if (session) recordTraffic(stats);
  quality.recordScore(score);
  const auto cpu = deps_.sdwan.processorUsage().sample();
  quality.recordCPUUsage(cpu.deviceLoad, cpu.selfUsage);
  quality.recordCPU(cpu.deviceLoad, cpu.selfUsage);

  if (!session) return;
  // Round trip per participant is own RTT plus that participant's downstream RTT, e.g. 40 + 60 =
  // 100; -1 on either side gives -1.
  for (const auto& [uid, downRtt] : session->downRTT())
    quality.saveRTT(status.meRTT == -1 || downRtt == -1 ? -1 : status.meRTT + downRtt, uid);
}

void TLKCallManager::sendSyncSignal(const TLKCallInfo& call, TLKTransportSession& session) {
  auto signal = stateSyncSignal(call, session.relayPriority(), session.relayPriorityConfidenceLevel(),
                                checkCustomSignalLost_);
  // Nothing is sent when stateSyncSignal returns no signal.
  if (signal) sendCallSignal(*signal);
}

void TLKCallManager::checkSilence(int mode, int64_t now, int64_t lastReceiveMs, int64_t lastContentMs,
                                  double lastSignalSeconds) {
  std::weak_ptr<TLKCallManager> weak = weak_from_this();
  // The hangup is posted to the main queue through a weak pointer, so it does nothing if the
  // manager is gone.
  auto hangup = [&] {
    deps_.sdwan.dispatch().runAsyncOnMainQueue([weak] {
      if (auto self = weak.lock()) self->hangupWithTimeoutConnect();
    });
  };
  // Mode 2 counts any received packet, no-op ones included, while other modes count only content;
  // e.g. now 100,000 and last receipt 50,000 give 50,000 > 45,000 and a hangup. Checked every 10
  // ticks, the hangup comes between 45 and about 55 seconds of silence.
  if (mode == 2) {
    if (now - lastReceiveMs > kNoDataHangupMs) {
      TLK_LOG(logger(), TLKLogLevelWarning, "45秒没有收到数据，超时挂断");
      hangup();
    }
    // lastSignalSeconds is stamped by onReceivedSignalPacket; a channel reset and a hangup can
    // both happen in one check.
    const double silence = nowSeconds() - lastSignalSeconds;
    if (silence > kSignalSilenceResetSeconds) {
      TLK_LOG(logger(), TLKLogLevelWarning, "%d秒没有收到信令，resetUdpSignalChannel",
              static_cast<int>(std::min(silence, double(INT32_MAX))));
      deps_.sdwan.signalManager().resetUdpSignalChannel();
    }
  } else if (now - lastContentMs > kNoDataHangupMs) {
    TLK_LOG(logger(), TLKLogLevelWarning, "45秒没有收到对方数据，挂断");
    hangup();
  }
}

void TLKCallManager::recordTraffic(const TLKTransportStatistics& stats) {
  deps_.quality.recordTraffic(stats.trafficInP2p, stats.trafficOutP2p, stats.trafficInRelay,
                              stats.trafficOutRelay);
}

}  // namespace tlk
