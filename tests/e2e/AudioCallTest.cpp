/*
 * End-to-end audio tests that run on virtual time. An AudioLab builds members with simulated links
 * and connects them. It then plays rendered speech or noise into their engines and runs the clock.
 * Afterwards each listener's recording is compared with what the other members said. Each test
 * calls addMember, then connect, then feeds speech and calls run. The mute and DTX tests also
 * count the packets sent, using how far the recording sequence id moves.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "Audio/TLKAudioEngine.h"
#include "Audio/TLKAudioReceiver.h"
#include "AudioLab.h"
#include "Call/TLKCallConstants.h"
#include "Call/TLKCallManager.h"
#include "CallMeasure.h"
#include "Platform/Audio/AudioSession.h"
#include "Support/AudioSignals.h"

namespace tlk {
namespace {

using lab::AudioLab;
using lab::AudioLabMember;

// What `listener` heard from everybody else since they started speaking.
lab::HeardCall measure(AudioLab& world, const AudioLabMember& listener) {
  // Each other member's spoken samples are aligned to the length of this listener's recording. So
  // speakers[i] follows the order of world.members(), with the listener skipped.
  const auto heard = listener.heard();
  std::vector<std::vector<int16_t>> spoken;
  for (const auto& speaker : world.members())
    if (speaker.get() != &listener) spoken.push_back(speaker->spokenAlignedTo(listener, heard.size()));
  // The spans only view the vectors in spoken, which must stay alive until measureHeard returns.
  std::vector<std::span<const int16_t>> references(spoken.begin(), spoken.end());
  return lab::measureHeard(heard, references, 48000, 800);
}

// Every member says its own sentence in turn.
void converse(AudioLab& world) {
  std::vector<std::vector<int16_t>> sentences;
  for (size_t i = 0; i < world.members().size(); ++i) {
    sentences.push_back(test::speech(int(i)));
    // An ASSERT in a void helper returns from the helper only. The calling test goes on with a
    // fatal failure recorded.
    ASSERT_FALSE(sentences.back().empty()) << "espeak-ng did not render";
  }
  world.startConversation(sentences);
}

TEST(AudioCallTest, TwoMembersHearEachOther) {
  struct Case {
    const char* name;
    sim::LinkConditions link;
    int32_t maxDelayMs;
    double minCorrelation, minSnrDb;
  };
  // Each case sets a ceiling on the measured delay and a floor of twice c.link.delayMs, one link
  // delay for each member, since both members use c.link. The lossy case allows more delay and
  // lower correlation and SNR.
  const Case cases[] = {
      {"clean", {.delayMs = 20}, 150, 0.9, 8},
      {"lossy, jittery", {.delayMs = 30, .jitterMs = 12, .reorder = true, .lossRate = 0.03}, 300, 0.8, 5},
  };
  for (const auto& c : cases) {
    // A new world for each case, so nothing from the clean case carries into the lossy one.
    AudioLab world(3);
    world.addMember(1001, c.link);
    world.addMember(1002, c.link);
    ASSERT_TRUE(world.connect()) << c.name;
    converse(world);
    world.run(12);
    for (const auto& listener : world.members()) {
      const auto heard = measure(world, *listener);
      // In a two-member call, speakers[0] is the only other member.
      EXPECT_LT(heard.speakers[0].delayMs, c.maxDelayMs) << c.name;
      EXPECT_GT(heard.speakers[0].delayMs, 2 * int32_t(c.link.delayMs)) << c.name;
      EXPECT_GT(heard.speakers[0].correlation, c.minCorrelation) << c.name;
      EXPECT_GT(heard.snrDb, c.minSnrDb) << c.name;
      std::printf("%s: %lld heard %d ms late, r=%.3f, SNR %.1f dB\n", c.name, (long long)listener->uid(),
                  heard.speakers[0].delayMs, heard.speakers[0].correlation, heard.snrDb);
    }
  }
}

TEST(AudioCallTest, ThreeMembersEachHearTheOtherTwo) {
  AudioLab world(4);
  for (int64_t uid : {1001, 1002, 1003})
    world.addMember(uid, {.delayMs = 25, .jitterMs = 5, .lossRate = 0.01});
  ASSERT_TRUE(world.connect());
  converse(world);
  world.run(18);
  for (const auto& listener : world.members()) {
    const auto heard = measure(world, *listener);
    // Exactly two speakers, one for each other member. Otherwise the loop below could pass with
    // one missing.
    ASSERT_EQ(heard.speakers.size(), 2u);
    for (const auto& speaker : heard.speakers) {
      EXPECT_GT(speaker.correlation, 0.8) << listener->uid();
      EXPECT_LT(speaker.delayMs, 250) << listener->uid();
    }
    EXPECT_GT(heard.snrDb, 6) << listener->uid();
  }
}

TEST(AudioCallTest, MutedMemberIsSilentAndSendsOncePerSecond) {
  AudioLab world(5);
  auto& a = world.addMember(1001, {.delayMs = 20});
  auto& b = world.addMember(1002, {.delayMs = 20});
  ASSERT_TRUE(world.connect());
  converse(world);
  world.run(2);
  // a is muted after two seconds of conversation. b starts a new sentence a second later, and the
  // count covers the four seconds after that.
  a.engine->setMute(true);
  world.run(1);
  b.startSpeaking(test::speech(1));
  // The sequence id is int16_t and can wrap. Casting the difference back to int16_t keeps the
  // count right across the wrap: from 32766 to -32766, int16_t(-65532) is 4.
  const int16_t before = a.engine->getCurrentRecordingSeqid();
  world.run(4);
  EXPECT_LE(int16_t(a.engine->getCurrentRecordingSeqid() - before), 5) << "one silent packet a second";
  EXPECT_LT(test::levelDb(b.heard()), -60);
}

// More talkers than are mixed: everyone sends only while speaking; silence costs one packet a second.
TEST(AudioCallTest, DtxStopsPacketsOfSilentMembers) {
  AudioLab world(6);
  for (int64_t uid : {1001, 1002, 1003}) world.addMember(uid, {.delayMs = 20});
  // With a mix limit of one and all three listed as active, more members talk than are mixed.
  for (const auto& member : world.members()) member->engine->setMaxMixNum(1);
  ASSERT_TRUE(world.connect());
  for (const auto& member : world.members())
    member->engine->setActiveParticipants(std::vector<int64_t>{1001, 1002, 1003});
  auto& quiet = *world.members()[2];
  quiet.startSpeaking(test::noise(48000, 20, 1));
  world.run(4);
  // DTX must already be on for the member's outgoing session before its packets are counted.
  ASSERT_TRUE(quiet.engine->audioSessionOut()->dtxEnabled());
  const int16_t before = quiet.engine->getCurrentRecordingSeqid();
  world.run(5);
  // Seven sequence ids in five seconds allows about one packet a second, plus slack at the edges.
  EXPECT_LE(int16_t(quiet.engine->getCurrentRecordingSeqid() - before), 7);
}

TEST(AudioCallTest, InterruptionAndRouteChangeKeepTheCallAlive) {
  AudioLab world(7);
  auto& a = world.addMember(1001, {.delayMs = 20});
  auto& b = world.addMember(1002, {.delayMs = 20});
  ASSERT_TRUE(world.connect());
  world.run(1);
  // The interruption and the headphone change both come before any speech. The conversation
  // measured afterwards therefore shows that the audio path recovered, not that it survived
  // mid-sentence.
  a.audioSession->beginInterruption();
  world.run(1);
  a.audioSession->endInterruption();
  a.audioSession->setHeadphonesConnected(true);
  world.run(0.5);
  converse(world);
  world.run(12);
  // Both sides must still be in the call, not just carrying audio.
  EXPECT_EQ(a.manager->currentCallState(), TLKCallStateIncall);
  EXPECT_EQ(b.manager->currentCallState(), TLKCallStateIncall);
  for (const auto* listener : {&a, &b}) {
    const auto heard = measure(world, *listener);
    EXPECT_GT(heard.speakers[0].correlation, 0.85) << listener->uid();
  }
}

}  // namespace
}  // namespace tlk
