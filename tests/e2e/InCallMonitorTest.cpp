// Whole clients with real audio on the simulated network: what the in-call monitor and the end of a
// call make of what really flowed.
#include <gtest/gtest.h>

#include <cstdio>

#include "Audio/TLKAudioEngine.h"
#include "AudioLab.h"
#include "Call/TLKCallConstants.h"
#include "Call/TLKCallManager.h"
#include "Call/TLKCallManagerDelegate.h"
#include "Call/TLKCallResultInfo.h"
#include "Runtime/Dict.h"
#include "Support/AudioSignals.h"

namespace tlk {
namespace {

using lab::AudioLab;

// A delegate that keeps every end code it is given, in order, so a test can check both the code
// and that the end came only once.
class EndRecorder : public TLKCallManagerDelegate {
 public:
  void onCallEnd(const TLKCallResultInfo& r) override { codes.push_back(r.code); }
  std::vector<int64_t> codes;
};

// Starts every member talking at once, with member i using test speech i.
void converse(AudioLab& world) {
  std::vector<std::vector<int16_t>> sentences;
  for (size_t i = 0; i < world.members().size(); ++i) sentences.push_back(test::speech(int(i)));
  world.startConversation(sentences);
}

// The end-of-call report `uid` uploaded, or null.
const Dict* reportOf(const std::vector<Dict>& uploads, int64_t uid) {
  // Scans every report of every upload and returns the whole report, not its condition. The first
  // report that is at the end position and whose condition uid matches is returned.
  for (const auto& upload : uploads) {
    for (const auto& report : upload) {
      const Dict* condition = dict::getObject(report, "condition");
      if (condition && dict::getString(*condition, "uid") == std::to_string(uid) &&
          dict::getString(report, "report_position") == "end")
        return &report;
    }
  }
  return nullptr;
}

// A member's entry in a report's detail section.
const Dict* memberOf(const Dict& report, int64_t uid) {
  // Returns null when the report has no detail array or when no entry's uid string matches.
  const Dict* detail = dict::getArray(report, "detail");
  if (!detail) return nullptr;
  for (const auto& member : *detail)
    if (dict::getString(member, "uid") == std::to_string(uid)) return &member;
  return nullptr;
}

TEST(InCallMonitorTest, APeerThatStopsSendingIsHungUpWith1105) {
  AudioLab world(5);
  auto& alice = world.addMember(1001, {.delayMs = 20});
  auto& bob = world.addMember(1002, {.delayMs = 20});
  auto ends = std::make_shared<EndRecorder>();
  alice.manager->addDelegate(ends);
  ASSERT_TRUE(world.connect());
  world.run(5);
  // Stopping Bob's engine halts his audio while signalling and keep-alives go on, so only the
  // in-call monitor can end the call.
  bob.engine->Stop();  // no more audio from bob; the link and its keep-alives stay
  // Forty-four seconds after the stop Alice is still in the call. By 55 s she is idle with a
  // single end code 1105, and Bob has gone idle too.
  world.run(44);
  EXPECT_EQ(alice.manager->currentCallState(), TLKCallStateIncall);
  world.run(11);
  EXPECT_EQ(alice.manager->currentCallState(), TLKCallStateIdle);
  EXPECT_EQ(ends->codes, std::vector<int64_t>{1105});
  EXPECT_EQ(bob.manager->currentCallState(), TLKCallStateIdle);
}

TEST(InCallMonitorTest, EndOfCallReportHoldsWhatTheNetworkCarried) {
  AudioLab world(6);
  // Alice's link adds jitter and 2% loss, so her report must hold what the network actually
  // carried.
  auto& alice = world.addMember(1001, {.delayMs = 30, .jitterMs = 5, .lossRate = 0.02});
  world.addMember(1002, {.delayMs = 20});
  ASSERT_TRUE(world.connect());
  converse(world);
  world.run(30);
  alice.manager->hangup();
  world.run(3);

  const auto uploads = world.world().server().qualityCollector().callQualityUploads();
  const Dict* report = reportOf(uploads, 1001);
  ASSERT_TRUE(report);
  sim::SimNetwork& net = world.world().network();
  // Incoming bytes are counted where the downlink delivers them and outgoing bytes where the
  // uplink sends them. These are compared with relay_in and relay_out within 5%.
  const auto carriedIn = double(net.downlink(alice.entry.host()).counters().bytesDelivered);
  const auto carriedOut = double(net.uplink(alice.entry.host()).counters().bytesSent);
  const Dict& traffic = (*report)["core"]["traffic"];
  const double relayIn = double(dict::getInt64(traffic["relay_in"], "total").value_or(0));
  const double relayOut = double(dict::getInt64(traffic["relay_out"], "total").value_or(0));
  std::printf("carried in %.0f out %.0f; report relay_in %.0f relay_out %.0f\n", carriedIn, carriedOut,
              relayIn, relayOut);
  // The link also carried the call's few signals, which are not the session's.
  EXPECT_NEAR(relayIn, carriedIn, 0.05 * carriedIn);
  EXPECT_NEAR(relayOut, carriedOut, 0.05 * carriedOut);
  // The per-second figures add up to the same totals.
  EXPECT_NEAR(dict::getDouble(traffic["in"], "total").value_or(0), relayIn, 1);
  EXPECT_NEAR(dict::getDouble(traffic["out"], "total").value_or(0), relayOut, 1);

  // Beyond the totals only bounds are checked: a mean quality score above 50, a positive mean rtt,
  // a non-negative CPU maximum, and a zero audio stall rate for Bob.
  const Dict& score = (*report)["core"]["network_quality"]["total"];
  EXPECT_GT(dict::getDouble(score, "average").value_or(0), 50);
  const Dict& rtt = (*report)["important"]["network_quality"]["in"]["rtt"];
  EXPECT_GT(dict::getDouble(rtt, "average").value_or(0), 0);
  const Dict& cpu = (*report)["important"]["cpu_usage"]["total"];
  EXPECT_GE(dict::getDouble(cpu, "max").value_or(-1), 0);
  EXPECT_GT(dict::getDouble(cpu, "total").value_or(0) + dict::getDouble(cpu, "max").value_or(0), 0);
  const Dict* bob = memberOf(*report, 1002);
  ASSERT_TRUE(bob);
  EXPECT_EQ(dict::getDouble(*bob, "audio_caton_rate_float"), 0.0) << bob->dump();
}

TEST(InCallMonitorTest, AudioCutForTwoSecondsIsOneStallOfAboutTwoSeconds) {
  AudioLab world(7);
  auto& alice = world.addMember(1001, {.delayMs = 20});
  auto& bob = world.addMember(1002, {.delayMs = 20});
  ASSERT_TRUE(world.connect());
  // Bob speaks all the time, so every gap in what alice plays is a stall.
  bob.startSpeaking(test::speech(1));
  world.run(20);
  const int64_t now = world.world().runtime().nowMs();
  // Only Bob's first set of link conditions carries the 2000 ms outage starting now; the other
  // direction stays clean.
  world.world().setLink(1002, {.delayMs = 20, .outages = {{now, now + 2000}}}, {.delayMs = 20});
  world.run(60);
  alice.manager->hangup();
  world.run(3);

  const auto uploads = world.world().server().qualityCollector().callQualityUploads();
  const Dict* report = reportOf(uploads, 1001);
  ASSERT_TRUE(report);
  const Dict* fromBob = memberOf(*report, 1002);
  ASSERT_TRUE(fromBob);
  std::vector<int64_t> stalls;
  // Only positive integer entries count as stalls, and exactly one must be found.
  for (const auto& d : (*fromBob)["audioCatonDuration"])
    if (d.is_number_integer() && d.get<int64_t>() > 0) stalls.push_back(d.get<int64_t>());
  ASSERT_EQ(stalls.size(), 1u) << fromBob->dump();
  std::printf("stall %lld ms, rate %.2f %%, minutes %s\n", (long long)stalls[0],
              dict::getDouble(*fromBob, "audio_caton_rate_float").value_or(0),
              (*fromBob)["XLA_audio_caton"].dump().c_str());
  EXPECT_NEAR(double(stalls[0]), 2000, 300);
  const double rate = dict::getDouble(*fromBob, "audio_caton_rate_float").value_or(0);
  // The rate is the stall as a percentage of 81 s. A 2000 ms stall gives 100 × 2000 / 81000 ≈
  // 2.47.
  EXPECT_NEAR(rate, 100.0 * double(stalls[0]) / 81'000, 0.5);
  // The minute holding the cut reports its share of that minute.
  bool minuteWithTheStall = false;
  // A 2 s stall in a 60 s minute is about 3.33%, which falls inside the window above 2 and below
  // 5.
  for (const auto& minute : (*fromBob)["XLA_audio_caton"])
    if (minute.is_number() && minute.get<double>() > 2.0 && minute.get<double>() < 5.0)
      minuteWithTheStall = true;
  EXPECT_TRUE(minuteWithTheStall) << fromBob->dump();
}

}  // namespace
}  // namespace tlk
