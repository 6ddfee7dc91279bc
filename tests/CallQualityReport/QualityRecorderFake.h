/*
 * Stands in for every report recorder in the quality tests. Each override passes its operation
 * name and arguments to note, which checks the calling queue when one is set and appends a line
 * like "data.addAudioData(320,5)" to a journal shared with the other fakes. Booleans print as
 * true/false and arguments are joined by commas without spaces, so this format is what the tests'
 * expected strings must match. registerJitterLostRecord also keeps its block so a test can call it
 * afterwards.
 */
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CallQualityReport/TLKQualityRecording.h"
#include "Runtime/Queue.h"

namespace tlk::test {

// Stands in for any of the report's recorders: writes every call as "<name>.<operation>(args)" into a
// shared journal and fails the test when called off the quality queue.
class QualityRecorderFake final : public TLKQDataRecording,
                                  public TLKLostRateRecording,
                                  public TLKRTTRecording,
                                  public TLKQualitySectionRecording,
                                  public TLKRealTimeRecording {
 public:
  // The journal is shared, so lines from different fakes interleave in call order.
  QualityRecorderFake(std::string name, std::shared_ptr<std::vector<std::string>> journal)
      : name_(std::move(name)), journal_(std::move(journal)) {}

  // The queue every call must run on; unchecked until set.
  const Queue* qualityQueue = nullptr;
  // Holds the last block given to registerJitterLostRecord and stays empty until then.
  std::function<int32_t()> jitterLostBlock;

  void addAudioData(int64_t bytes, int64_t uid) override { note("addAudioData", bytes, uid); }
  void addVideoMainData(int64_t bytes, int64_t uid) override { note("addVideoMainData", bytes, uid); }
  void addVideoThumbData(int64_t bytes, int64_t uid) override { note("addVideoThumbData", bytes, uid); }
  void addVideoMainFrame(int64_t count, int64_t uid) override { note("addVideoMainFrame", count, uid); }
  void addVideoThumbFrame(int64_t count, int64_t uid) override { note("addVideoThumbFrame", count, uid); }
  void recordFrame(int64_t uid) override { note("recordFrame", uid); }
  void recordLostFrame(int64_t uid, int32_t count) override { note("recordLostFrame", uid, count); }
  void recordVideoEncodeStart(bool start, bool success, bool isThumb, int32_t key, int64_t t) override {
    note("recordVideoEncodeStart", start, success, isThumb, key, t);
  }
  void recordVideoDecodeStart(bool start, int64_t uid, bool success, int16_t key, int64_t t) override {
    note("recordVideoDecodeStart", start, uid, success, key, t);
  }
  void recordJitter(int64_t uid, int32_t length) override { note("recordJitter", uid, length); }
  // Only the uid goes into the journal because a function cannot be printed. The block is kept so
  // the test can call it.
  void registerJitterLostRecord(int64_t uid, std::function<int32_t()> block) override {
    note("registerJitterLostRecord", uid);
    jitterLostBlock = std::move(block);
  }

  void start(int64_t uid, int64_t t) override { note("start", uid, t); }
  void end(int64_t uid, int64_t t) override { note("end", uid, t); }
  void startFreeze(int64_t uid, int64_t t) override { note("startFreeze", uid, t); }
  void endFreeze(int64_t uid, int64_t t) override { note("endFreeze", uid, t); }
  void setEnable(bool enable, int64_t uid, int64_t t) override { note("setEnable", enable, uid, t); }
  void enableAll(bool enable, int64_t t) override { note("enableAll", enable, t); }
  void endAllWithTime(int64_t t) override { note("endAllWithTime", t); }
  void startTimerFirst(int32_t delay, int64_t uid) override { note("startTimerFirst", delay, uid); }
  void leavedTime(int64_t t, int64_t uid) override { note("leavedTime", t, uid); }
  void joinUid(int64_t uid) override { note("joinUid", uid); }

  void startAudio(bool start, int64_t t, int64_t uid) override { note("startAudio", start, t, uid); }
  void startVideo(bool start, int64_t t, int64_t uid) override { note("startVideo", start, t, uid); }
  void saveRTT(int32_t rtt, int64_t uid) override { note("saveRTT", rtt, uid); }

  void startTime(int64_t t, int64_t uid) override { note("startTime", t, uid); }
  void setDenoiseLevel(int32_t level) override { note("setDenoiseLevel", level); }
  void lowerDenoiseLevel(int32_t level) override { note("lowerDenoiseLevel", level); }
  void receiveIFrameForUid(int64_t uid, int64_t t) override { note("receiveIFrameForUid", uid, t); }
  void requestUid(int64_t uid, int64_t t) override { note("requestUid", uid, t); }
  void setNoVideoUid(int64_t uid) override { note("setNoVideoUid", uid); }
  void recordWidth(int32_t w, int32_t h, int64_t uid, bool isThumb) override {
    note("recordWidth", w, h, uid, isThumb);
  }
  void joinSessionStart(int64_t t) override { note("joinSessionStart", t); }
  void joinSessionSuccess(int64_t t) override { note("joinSessionSuccess", t); }
  void p2pStart(int64_t t) override { note("p2pStart", t); }
  void p2pPause(int64_t t) override { note("p2pPause", t); }
  void p2pEnd(int64_t t) override { note("p2pEnd", t); }
  void recordTraffic(int64_t a, int64_t b, int64_t c, int64_t d) override {
    note("recordTraffic", a, b, c, d);
  }
  void recordCPUUsage(float all, float own) override { note("recordCPUUsage", all, own); }
  void recordScore(int32_t score) override { note("recordScore", score); }
  // Only these six status fields are journaled, in this order.
  void recordNetworkStatus(const TLKQNetworkStatus& s) override {
    note("recordNetworkStatus", s.bandwidthDown, s.bandwidthUp, s.downRTT, s.meRTT, s.lossRateDown,
         s.lossRateUp);
  }

  // All eight sample fields are journaled in declaration order.
  void addNetworkSample(const TLKQRNetworkSample& s) override {
    note("addNetworkSample", s.score, s.lostDown, s.lostUp, s.jitterCount, s.RTT, s.bandWidthUp,
         s.bandWidthDown, s.jitterBufferLostRate);
  }
  void setNetworkReachable(int32_t reachable) override { note("setNetworkReachable", reachable); }
  void recordCPU(float total, float own) override { note("recordCPU", total, own); }
  void sendCondition() override { note("sendCondition"); }

 private:
  template <typename... Args>
  void note(const char* operation, const Args&... args) {
    if (qualityQueue) {
      EXPECT_TRUE(qualityQueue->isCurrent()) << operation << " ran off the quality queue";
    }
    std::ostringstream text;
    // boolalpha prints booleans as true/false. Floats use the default stream format, so 12.5f
    // prints as "12.5" and 20.f as "20".
    text << std::boolalpha << name_ << '.' << operation << '(';
    // It is unused when there are no arguments, because the fold below is then empty.
    [[maybe_unused]] const char* separator = "";
    ((text << separator << args, separator = ","), ...);
    text << ')';
    journal_->push_back(text.str());
  }

  std::string name_;
  std::shared_ptr<std::vector<std::string>> journal_;
};

}  // namespace tlk::test
