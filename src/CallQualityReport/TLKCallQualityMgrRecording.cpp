// The recording entry points of TLKCallQualityMgr: each hands its measurement to the current
// report's recorder on the quality queue.
#include "CallQualityReport/TLKCallQualityMgr.h"

namespace tlk {

using Report = TLKCallQualityReport;

// The report and its data record are checked when the task runs on the quality queue, not at this
// call; a measurement made while either is missing is dropped. Arguments are copied into the task.
void TLKCallQualityMgr::addAudioData(int64_t bytes, int64_t uid) {
  withRecorder<&Report::qDataRecord>([=](auto& r) { r.addAudioData(bytes, uid); });
}

void TLKCallQualityMgr::addVideoMainData(int64_t bytes, int64_t uid) {
  withRecorder<&Report::qDataRecord>([=](auto& r) { r.addVideoMainData(bytes, uid); });
}

void TLKCallQualityMgr::addVideoThumbData(int64_t bytes, int64_t uid) {
  withRecorder<&Report::qDataRecord>([=](auto& r) { r.addVideoThumbData(bytes, uid); });
}

// Frame counts go to the same data record as the byte counts above, keyed by uid.
void TLKCallQualityMgr::addVideoMainFrame(int64_t count, int64_t uid) {
  withRecorder<&Report::qDataRecord>([=](auto& r) { r.addVideoMainFrame(count, uid); });
}

void TLKCallQualityMgr::addVideoThumbFrame(int64_t count, int64_t uid) {
  withRecorder<&Report::qDataRecord>([=](auto& r) { r.addVideoThumbFrame(count, uid); });
}

// Records a frame for `uid` in the data record.
void TLKCallQualityMgr::recordFrame(int64_t uid) {
  withRecorder<&Report::qDataRecord>([=](auto& r) { r.recordFrame(uid); });
}

// Lost frames are passed with their count for `uid`.
void TLKCallQualityMgr::recordLostFrame(int64_t uid, int32_t count) {
  withRecorder<&Report::qDataRecord>([=](auto& r) { r.recordLostFrame(uid, count); });
}

// Encode timing of the local main or thumb stream; `start` and `key` are passed through unchanged
// to the data record.
void TLKCallQualityMgr::recordVideoEncodeStart(bool start, bool encodeSuccess, bool isThumb, int32_t key,
                                               int64_t timeMs) {
  withRecorder<&Report::qDataRecord>(
      [=](auto& r) { r.recordVideoEncodeStart(start, encodeSuccess, isThumb, key, timeMs); });
}

// Decode timing is keyed by the decoded member's uid, not the local one.
void TLKCallQualityMgr::recordVideoDecodeStart(bool start, int64_t decodeUid, bool success, int16_t key,
                                               int64_t timeMs) {
  withRecorder<&Report::qDataRecord>(
      [=](auto& r) { r.recordVideoDecodeStart(start, decodeUid, success, key, timeMs); });
}

void TLKCallQualityMgr::recordJitter(int64_t uid, int32_t bufferLength) {
  withRecorder<&Report::qDataRecord>([=](auto& r) { r.recordJitter(uid, bufferLength); });
}

// The block is moved into the task and given to the data record, which decides when to call it.
void TLKCallQualityMgr::registerJitterLostRecord(int64_t uid, std::function<int32_t()> block) {
  withRecorder<&Report::qDataRecord>(
      [uid, block = std::move(block)](auto& r) { r.registerJitterLostRecord(uid, block); });
}

// `media` chooses the audio or video lost-rate collection through lostRateCollection; when that
// returns null the task does nothing.
void TLKCallQualityMgr::start(TLKQMedia media, int64_t uid, int64_t timeMs) {
  withLostRate(media, [=](auto& r) { r.start(uid, timeMs); });
}

void TLKCallQualityMgr::end(TLKQMedia media, int64_t uid, int64_t timeMs) {
  withLostRate(media, [=](auto& r) { r.end(uid, timeMs); });
}

// Freeze start and end are separate calls for the same uid and collection.
void TLKCallQualityMgr::startFreeze(TLKQMedia media, int64_t uid, int64_t timeMs) {
  withLostRate(media, [=](auto& r) { r.startFreeze(uid, timeMs); });
}

void TLKCallQualityMgr::endFreeze(TLKQMedia media, int64_t uid, int64_t timeMs) {
  withLostRate(media, [=](auto& r) { r.endFreeze(uid, timeMs); });
}

// Enabling or disabling stall collection for one member at a given time.
void TLKCallQualityMgr::setEnable(TLKQMedia media, bool enable, int64_t uid, int64_t timeMs) {
  withLostRate(media, [=](auto& r) { r.setEnable(enable, uid, timeMs); });
}

// Ends collection for every member of the chosen medium at once.
void TLKCallQualityMgr::endAllWithTime(TLKQMedia media, int64_t timeMs) {
  withLostRate(media, [=](auto& r) { r.endAllWithTime(timeMs); });
}

// Media periods and round trips go to the RTT recorder.
void TLKCallQualityMgr::startAudio(bool start, int64_t timeMs, int64_t uid) {
  withRecorder<&Report::qRTTRecord>([=](auto& r) { r.startAudio(start, timeMs, uid); });
}

void TLKCallQualityMgr::startVideo(bool start, int64_t timeMs, int64_t uid) {
  withRecorder<&Report::qRTTRecord>([=](auto& r) { r.startVideo(start, timeMs, uid); });
}

void TLKCallQualityMgr::saveRTT(int32_t rttMs, int64_t uid) {
  withRecorder<&Report::qRTTRecord>([=](auto& r) { r.saveRTT(rttMs, uid); });
}

// Posts three separate tasks, RTT then audio then video; the serial queue runs them in that order,
// and each checks the report on its own.
void TLKCallQualityMgr::leavedTime(int64_t timeMs, int64_t uid) {
  withRecorder<&Report::qRTTRecord>([=](auto& r) { r.leavedTime(timeMs, uid); });
  for (TLKQMedia media : {TLKQMedia::Audio, TLKQMedia::Video}) {
    withLostRate(media, [=](auto& r) { r.leavedTime(timeMs, uid); });
  }
}

// Section values such as start times, denoise levels and video requests go to the sections
// recorder.
void TLKCallQualityMgr::startTime(int64_t serverTimeMs, int64_t uid) {
  withRecorder<&Report::sections>([=](auto& r) { r.startTime(serverTimeMs, uid); });
}

void TLKCallQualityMgr::setDenoiseLevel(int32_t level) {
  withRecorder<&Report::sections>([=](auto& r) { r.setDenoiseLevel(level); });
}

void TLKCallQualityMgr::lowerDenoiseLevel(int32_t level) {
  withRecorder<&Report::sections>([=](auto& r) { r.lowerDenoiseLevel(level); });
}

void TLKCallQualityMgr::receiveIFrameForUid(int64_t uid, int64_t timeMs) {
  withRecorder<&Report::sections>([=](auto& r) { r.receiveIFrameForUid(uid, timeMs); });
}

void TLKCallQualityMgr::requestUid(int64_t uid, int64_t timeMs) {
  withRecorder<&Report::sections>([=](auto& r) { r.requestUid(uid, timeMs); });
}

void TLKCallQualityMgr::setNoVideoUid(int64_t uid) {
  withRecorder<&Report::sections>([=](auto& r) { r.setNoVideoUid(uid); });
}

// Width and height are recorded per uid and per main or thumb stream.
void TLKCallQualityMgr::recordWidth(int32_t width, int32_t height, int64_t uid, bool isThumb) {
  withRecorder<&Report::sections>([=](auto& r) { r.recordWidth(width, height, uid, isThumb); });
}

// Join timing marks the two ends of joining the session.
void TLKCallQualityMgr::joinSessionStart(int64_t timeMs) {
  withRecorder<&Report::sections>([=](auto& r) { r.joinSessionStart(timeMs); });
}

void TLKCallQualityMgr::joinSessionSuccess(int64_t timeMs) {
  withRecorder<&Report::sections>([=](auto& r) { r.joinSessionSuccess(timeMs); });
}

// Peer-to-peer periods are passed with their times to the sections recorder.
void TLKCallQualityMgr::p2pStart(int64_t timeMs) {
  withRecorder<&Report::sections>([=](auto& r) { r.p2pStart(timeMs); });
}

void TLKCallQualityMgr::p2pPause(int64_t timeMs) {
  withRecorder<&Report::sections>([=](auto& r) { r.p2pPause(timeMs); });
}

void TLKCallQualityMgr::p2pEnd(int64_t timeMs) {
  withRecorder<&Report::sections>([=](auto& r) { r.p2pEnd(timeMs); });
}

// The four traffic counters are passed together in one task.
void TLKCallQualityMgr::recordTraffic(int64_t p2pIn, int64_t p2pForwardOut, int64_t relayIn,
                                      int64_t relayOut) {
  withRecorder<&Report::sections>([=](auto& r) { r.recordTraffic(p2pIn, p2pForwardOut, relayIn, relayOut); });
}

void TLKCallQualityMgr::recordCPUUsage(float cpuUsage, float cpuUsageSelf) {
  withRecorder<&Report::sections>([=](auto& r) { r.recordCPUUsage(cpuUsage, cpuUsageSelf); });
}

void TLKCallQualityMgr::recordScore(int32_t score) {
  withRecorder<&Report::sections>([=](auto& r) { r.recordScore(score); });
}

// Goes to the current real-time report only; once a call has finished, the report moved to
// finishedRealTimeReport no longer receives samples.
void TLKCallQualityMgr::addNetworkSample(const TLKQRNetworkSample& sample) {
  withRealTimeReport([=](auto& r) { r.addNetworkSample(sample); });
}

void TLKCallQualityMgr::setNetworkReachable(int32_t reachable) {
  withRealTimeReport([=](auto& r) { r.setNetworkReachable(reachable); });
}

void TLKCallQualityMgr::recordCPU(float total, float totalSelf) {
  withRealTimeReport([=](auto& r) { r.recordCPU(total, totalSelf); });
}

}  // namespace tlk
