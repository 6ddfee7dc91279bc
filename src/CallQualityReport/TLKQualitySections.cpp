/*
 * Implements the section recorder: most calls forward a measurement to the matching part of the
 * condition, core, important or detail model. startTime has its own logic: it fixes each member's
 * first-audio minute, starts the minute timers of the context's recorders (at once, or by a
 * delayed task on the quality queue) and tells them the member joined. The recorders are held
 * weakly, so one already gone is skipped.
 */
#include "CallQualityReport/TLKQualitySections.h"

#include <algorithm>

#include "Runtime/Queue.h"

namespace tlk {

void TLKQualitySections::startMinuteTimers(int32_t firstDelaySeconds, int64_t uid) {
  for (const auto& weak : context_.minuteRecorders) {
    if (auto recorder = weak.lock()) recorder->startTimerFirst(firstDelaySeconds, uid);
  }
}

void TLKQualitySections::startTime(int64_t serverTimeMs, int64_t uid) {
  // Only a member's first audio counts; later calls leave the start time and timers alone.
  if (startTimes_.contains(uid)) return;
  const int64_t seconds = serverTimeMs / 1000;
  const int64_t s = seconds % 60;
  int64_t startMs = 0;
  // Worked: 125300 ms gives seconds 125 and s 5, so startMs is 120000 and the timers' first tick
  // comes 55 s later, at the end of that minute; 170000 ms gives s 50, so startMs is 180000 and
  // the timers start 10 s later with a first tick after 60 s.
  if (s > 44) {
    // Late in a minute: results start with the next whole minute.
    startMs = (seconds - s + 60) * 1000;
    // If the queue is gone no timer starts, but the start time is still stored and joinUid still
    // runs.
    if (auto queue = context_.qualityQueue.lock()) {
      // The recorders live on the quality queue, so the delayed start runs there.
      const double waitSeconds = static_cast<double>(startMs - serverTimeMs) / 1000.0;
      // The task copies the weak recorder list, so it does not depend on this object still
      // existing when it runs.
      queue->after(waitSeconds, [recorders = context_.minuteRecorders, uid] {
        for (const auto& weak : recorders) {
          if (auto recorder = weak.lock()) recorder->startTimerFirst(60, uid);
        }
      });
    }
  } else {
    startMs = (seconds - s) * 1000;
    startMinuteTimers(static_cast<int32_t>(60 - s), uid);
  }
  startTimes_[uid] = startMs;
  for (const auto& weak : context_.minuteRecorders) {
    if (auto recorder = weak.lock()) recorder->joinUid(uid);
  }
}

void TLKQualitySections::lowerDenoiseLevel(int32_t level) {
  // The first call takes the level as it is; later calls keep the smaller value. setDenoiseLevel
  // does not set denoiseSet_, so a value written there is replaced rather than compared by the
  // first call here.
  condition_.denoise_level = denoiseSet_ ? std::min(condition_.denoise_level, level) : level;
  denoiseSet_ = true;
}

void TLKQualitySections::receiveIFrameForUid(int64_t uid, int64_t timeMs) {
  core_.first_request_video.receiveIFrameForUid(uid, timeMs);
}

void TLKQualitySections::requestUid(int64_t uid, int64_t timeMs) {
  core_.first_request_video.requestUid(uid, timeMs);
}

void TLKQualitySections::setNoVideoUid(int64_t uid) {
  core_.first_request_video.setNoVideoUid(uid);
}

void TLKQualitySections::recordWidth(int32_t width, int32_t height, int64_t uid, bool isThumb) {
  // The local member's size goes to its main or thumbnail output; for other members only the main
  // stream is kept and thumbnail sizes are dropped.
  if (uid == localUid()) {
    (isThumb ? important_.video_output_thumb : important_.video_output_main).size.recordWidth(width, height);
  } else if (!isThumb) {
    detail_.infoForUid(uid).videoIn().size.recordWidth(width, height);
  }
}

void TLKQualitySections::joinSessionStart(int64_t timeMs) {
  core_.join_session.joinSessionStart(timeMs);
}

void TLKQualitySections::joinSessionSuccess(int64_t timeMs) {
  core_.join_session.joinSessionSuccess(timeMs);
}

void TLKQualitySections::p2pStart(int64_t timeMs) {
  important_.p2pInfo.start(timeMs);
}

void TLKQualitySections::p2pPause(int64_t timeMs) {
  important_.p2pInfo.pause(timeMs);
}

void TLKQualitySections::p2pEnd(int64_t timeMs) {
  important_.p2pInfo.end(timeMs);
}

void TLKQualitySections::recordTraffic(int64_t p2pIn, int64_t p2pForwardOut, int64_t relayIn,
                                       int64_t relayOut) {
  auto& traffic = core_.traffic;
  traffic.setP2pinInt(p2pIn);
  traffic.setP2pforwardoutInt(p2pForwardOut);
  traffic.setRelay_in_int(relayIn);
  traffic.setRelay_out_int(relayOut);
  // The four counters are cumulative, so each call overwrites them all before calculate runs on
  // the new set.
  traffic.calculate();
}

void TLKQualitySections::recordCPUUsage(float cpuUsage, float cpuUsageSelf) {
  important_.cpu_usage.recordCPUUsage(cpuUsage, cpuUsageSelf);
}

void TLKQualitySections::recordScore(int32_t score) {
  core_.network_quality.recordScore(score);
}

void TLKQualitySections::recordNetworkStatus(const TLKQNetworkStatus& status) {
  auto add = [](TLKQualityData& statistic, int32_t value) {
    // A zero field is taken as no sample and is not added to the statistic.
    if (value != 0) statistic.addDoubleData(value);
  };
  auto& link = important_.network_quality;
  add(link.in.bandwidth, status.bandwidthDown);
  add(link.out.bandwidth, status.bandwidthUp);
  add(link.in.rtt, status.downRTT);
  add(link.out.rtt, status.meRTT);
  add(link.in.lost_package_rate, status.lossRateDown);
  add(link.out.lost_package_rate, status.lossRateUp);
}

}  // namespace tlk
