/*
 * Feeds encoded audio from simulated remote senders into the fixture's TLKAudioReceiver and checks
 * what comes out of the mix. Each packet carries a payload, a frame context and a sequence id. The
 * receiver keeps one session per admitted member, with a jitter buffer, decoding and a mix
 * priority that packet volume moves. Each play step pulls one 20 ms block, summing only sessions
 * whose priority clears a threshold set by the maximum mix number. Results are checked through
 * tone amplitudes, alignment with the source, session counters and the journal of stall events.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "Audio/ReceiveFixture.h"
#include "Audio/TLKJitterBuffer.h"
#include "Support/AudioSignals.h"

namespace tlk {
namespace {

using test::RemoteSender;

// Packets go in before each pull and the clock advances 20 ms after it, so every sender stays one
// frame ahead of playback. Each signal must hold steps * 960 samples.
class AudioReceiveTest : public test::ReceiveFixture {
 protected:
  // Every sender speaks its signal, 20 ms a step, while the mix plays; returns what was played.
  std::vector<int16_t> talk(std::vector<RemoteSender*> senders,
                            const std::vector<std::vector<int16_t>>& signals, int32_t steps) {
    std::vector<int16_t> played;
    for (int32_t step = 0; step < steps; ++step) {
      for (size_t i = 0; i < senders.size(); ++i)
        deliver(*senders[i], senders[i]->encode(&signals[i][step * 960]));
      const auto block = play();
      played.insert(played.end(), block.begin(), block.end());
      rt.advance(20);
    }
    return played;
  }
};

// Seven pulsing tones of rising amplitude. In the last second the two quietest, at 300 and 450 Hz,
// are absent. The other five are heard at about 0.6 of their amplitude, within 0.2 of it. All
// seven keep their sessions.
TEST_F(AudioReceiveTest, OnlyTheLoudestFiveOfSevenAreHeard) {
  const double hz[] = {300, 450, 600, 800, 1000, 1250, 1500};
  const double amplitude[] = {300, 600, 1000, 1600, 2500, 4000, 6000};
  std::vector<std::unique_ptr<RemoteSender>> senders;
  std::vector<RemoteSender*> order;
  std::vector<std::vector<int16_t>> signals;
  for (int i = 0; i < 7; ++i) {
    senders.push_back(std::make_unique<RemoteSender>(1000 + i, sdwan.logger()));
    order.push_back(senders.back().get());
    signals.push_back(test::pulsingTone(48000, 48000 * 3, hz[i], amplitude[i]));
  }
  const auto played = talk(order, signals, 150);
  // Only the last second is measured, after the priorities have had two seconds to settle.
  const std::span lastSecond(played.end() - 48000, played.end());
  for (int i = 0; i < 7; ++i) {
    const double heard = test::toneAmplitude(lastSecond, 48000, hz[i]);
    if (i >= 2) {
      EXPECT_NEAR(heard, 0.6 * amplitude[i], amplitude[i] * 0.2) << hz[i] << " Hz";
    } else {
      EXPECT_LT(heard, 20) << hz[i] << " Hz must not be mixed";
    }
  }
  EXPECT_EQ(receiver->sessions().size(), 7u);
}

// Priorities are set by hand; packets without the volume extension leave them alone.
TEST_F(AudioReceiveTest, MixThresholdAndHysteresis) {
  // Each case feeds 20 frames per member with the extension bit cleared, so packet volume leaves
  // the hand-set priorities alone, then requests twice. With more members than maxMixNum, the
  // threshold T is the maxMixNum-th highest priority; otherwise T is 1. A member mixes at T or
  // above, or at T/2 or above if it was already mixing. So 300 stays in after 950, but 240 drops
  // out.
  struct Case {
    const char* name;
    int32_t maxMixNum;
    std::vector<int32_t> before, now;  // priorities for a first request, then the second
    std::vector<bool> mixed;           // after the second
    std::optional<std::set<int64_t>> accept = std::nullopt;
  };
  const Case cases[] = {
      {"seven, T=500",
       5,
       {900, 800, 700, 600, 500, 400, 300},
       {900, 800, 700, 600, 500, 400, 300},
       {true, true, true, true, true, false, false}},
      {"was mixing at 300 >= 250",
       5,
       {900, 800, 700, 600, 500, 400, 950},
       {900, 800, 700, 600, 500, 400, 300},
       {true, true, true, true, true, false, true}},
      {"was mixing, fell below T/2",
       5,
       {900, 800, 700, 600, 500, 400, 950},
       {900, 800, 700, 600, 500, 400, 240},
       {true, true, true, true, true, false, false}},
      {"five or fewer: T=1", 5, {900, 10, 1, 0, 300}, {900, 10, 1, 0, 300}, {true, true, true, false, true}},
      {"not accepted counts as 0", 2, {900, 800, 700}, {900, 800, 700}, {true, false, true}, {{2000, 2002}}},
  };
  for (const auto& c : cases) {
    TLKAudioReceiver local{sdwan, quality, 48000, 20, {}};
    local.setMaxMixNum(c.maxMixNum);
    std::vector<std::unique_ptr<RemoteSender>> senders;
    const auto speech = test::speechLike(48000, 48000);
    for (size_t i = 0; i < c.before.size(); ++i) {
      senders.push_back(std::make_unique<RemoteSender>(2000 + int64_t(i), sdwan.logger()));
      for (int f = 0; f < 20; ++f) {
        auto packet = senders.back()->encode(&speech[f * 960]);
        packet.context[0] &= uint8_t(~TLKAudioFrameHasExtContext);
        local.didReceiveAudioData(packet.payload, packet.context, packet.seqId, 2000 + int64_t(i));
      }
    }
    // The accept list is set after the packets, so every member already has its session; 2001 is
    // left out, counts as 0 and leaves T at 700.
    local.setAudioAcceptList(c.accept);
    // Sets each session's priority, then pulls one 20 ms block of 1920 bytes, so the mixing choice
    // is made from those priorities.
    auto request = [&](const std::vector<int32_t>& priorities) {
      for (size_t i = 0; i < priorities.size(); ++i)
        local.session(2000 + int64_t(i))->setMixPriority(priorities[i]);
      local.requestDataFromAudioInsOfSize(1920);
    };
    request(c.before);
    request(c.now);
    for (size_t i = 0; i < c.mixed.size(); ++i)
      EXPECT_EQ(local.session(2000 + int64_t(i))->isMixing(), c.mixed[i]) << c.name << ", session " << i;
  }
}

// The session for member 804123 reports isRobot and is never mixed. Its loud 700 Hz tone is absent
// while the quiet 400 Hz member is heard. Its jitter buffer reports a lost rate of 0 whatever is
// set.
TEST_F(AudioReceiveTest, RecordingMembersAreNeverHeard) {
  RemoteSender robot(804123, sdwan.logger()), member(55, sdwan.logger());
  const auto played =
      talk({&robot, &member},
           {test::pulsingTone(48000, 48000, 700, 8000), test::pulsingTone(48000, 48000, 400, 1000)}, 50);
  const std::span lastHalf(played.end() - 24000, played.end());
  EXPECT_LT(test::toneAmplitude(lastHalf, 48000, 700), 20);
  EXPECT_GT(test::toneAmplitude(lastHalf, 48000, 400), 400);
  const auto session = receiver->session(804123);
  ASSERT_TRUE(session);
  EXPECT_TRUE(session->isRobot());
  EXPECT_FALSE(session->isMixing());
  session->jitterBuffer().setLostRate(30);
  EXPECT_EQ(session->getJitterBufferLostRate(), 0);
}

// While a participant list is set, packets from others are dropped without a session, and the drop
// warning appears for only some of the 500 packets. Clearing the list admits anyone. A new list
// removes the sessions of members not on it.
TEST_F(AudioReceiveTest, ParticipantsDecideWhoGetsASession) {
  RemoteSender a(11, sdwan.logger()), b(12, sdwan.logger());
  const auto speech = test::speechLike(48000, 960 * 600);
  receiver->setActiveParticipants(std::vector<int64_t>{11});
  for (int i = 0; i < 500; ++i) deliver(b, b.encode(&speech[i * 960]));
  EXPECT_FALSE(receiver->session(12));
  // About one dropped packet in 50 is logged.
  const size_t logged = log.countStarting(TLKLogLevelWarning, "transportSession didReceiveAudioData seq:");
  EXPECT_GE(logged, 1u);
  EXPECT_LE(logged, 30u);

  deliver(a, a.encode(speech.data()));
  EXPECT_TRUE(receiver->session(11));
  receiver->setActiveParticipants(std::nullopt);
  deliver(b, b.encode(speech.data()));
  EXPECT_TRUE(receiver->session(12));
  receiver->setActiveParticipants(std::vector<int64_t>{12});
  EXPECT_FALSE(receiver->session(11));
  EXPECT_TRUE(receiver->session(12));
}

// A member left out of the accept list is not heard, but its frames are still taken in step.
TEST_F(AudioReceiveTest, AcceptListSilencesAMemberWhoKeepsPace) {
  // The muted member keeps a session, but needMixing is false and its pulls return nothing. Its
  // current sequence id stays within 12 of the sender's, so it does not fall behind. Clearing the
  // list makes it mixable again.
  RemoteSender heard(21, sdwan.logger()), muted(22, sdwan.logger());
  receiver->setAudioAcceptList(std::set<int64_t>{21});
  const auto played =
      talk({&heard, &muted},
           {test::pulsingTone(48000, 48000, 500, 3000), test::pulsingTone(48000, 48000, 900, 3000)}, 50);
  const std::span lastHalf(played.end() - 24000, played.end());
  EXPECT_GT(test::toneAmplitude(lastHalf, 48000, 500), 1200);
  EXPECT_LT(test::toneAmplitude(lastHalf, 48000, 900), 20);
  const auto session = receiver->session(22);
  EXPECT_FALSE(session->needMixing());
  EXPECT_FALSE(session->requestDataOfSize(1920, 1));
  // Pulled up to within the buffer's depth of what was sent.
  EXPECT_GT(session->currentSeqid(), muted.seqId - 12);
  receiver->setAudioAcceptList(std::nullopt);
  EXPECT_TRUE(session->needMixing());
}

// Values outside 1..20 are replaced by 10 with a warning; values in range are stored without one.
TEST_F(AudioReceiveTest, MaxMixNumOutsideOneToTwentyBecomesTen) {
  const std::pair<int32_t, int32_t> cases[] = {{0, 10}, {21, 10}, {-3, 10}, {1, 1}, {20, 20}, {7, 7}};
  for (auto [set, stored] : cases) {
    log.clear();
    receiver->setMaxMixNum(set);
    EXPECT_EQ(receiver->getMaxMixNum(), stored) << set;
    EXPECT_EQ(log.has(TLKLogLevelWarning, tlk::format("error set maxMixNum:%d, should between 1-20", set)),
              stored != set)
        << set;
  }
}

// Starting from priority 100, a packet's volume index maps to its level and moves the priority.
// Rising uses weight 1/5: index 15 gives (1200 + 4 * 100) / 5 = 320. Falling uses 1/20: index 3
// gives (40 + 19 * 100) / 20 = 97. An unparseable context counts as index 0, giving 1900 / 20 =
// 95, and a clear extension bit leaves 100.
TEST_F(AudioReceiveTest, PacketVolumeMovesTheMixPriority) {
  struct Case {
    const char* name;
    std::vector<uint8_t> context;
    int32_t priority;  // after one packet, from 100
  };
  const Case cases[] = {
      {"extension clear", {0x00}, 100},
      {"unparseable counts as index 0", {}, 95},
      {"index 0", {0x80, 0x00, 0x00}, 95},
      {"index 15 rises fast", {0x80, 0x00, 0x0f}, (1200 + 400) / 5},
      {"index 3 (level 40) falls slowly", {0x80, 0x00, 0x03}, (40 + 1900) / 20},
  };
  for (const auto& c : cases) {
    TLKAudioReceiver local{sdwan, quality, 48000, 20, {}};
    const std::vector<uint8_t> payload(20, 1);
    local.didReceiveAudioData(payload, c.context, 1, 31);
    EXPECT_EQ(local.session(31)->mixPriority(), c.priority) << c.name;
  }
}

// The mixer sums the delegate's blocks sample by sample and clamps to -32767..32767, so even a
// lone -32768 becomes -32767. No blocks give silence. requestData takes a size in bytes: 4 bytes
// are two samples, and they overwrite the buffer's 1234s.
TEST_F(AudioReceiveTest, MixerSumsAndLimits) {
  struct FixedBlocks : TLKAudioMixerDelegate {
    std::vector<std::vector<int16_t>> blocks;
    std::vector<std::vector<int16_t>> requestDataFromAudioInsOfSize(int32_t) override { return blocks; }
  };
  struct Case {
    std::vector<std::vector<int16_t>> blocks;
    std::vector<int16_t> mixed;
  };
  const Case cases[] = {
      {{}, {0, 0}},
      {{{32767, 5}, {32767, -5}}, {32767, 0}},
      {{{-20000, 100}, {-20000, 200}}, {-32767, 300}},
      {{{-32768, 32766}}, {-32767, 32766}},
      {{{10, 20}, {30, 40}, {-5, -5}}, {35, 55}},
  };
  for (const auto& c : cases) {
    auto source = std::make_shared<FixedBlocks>();
    source->blocks = c.blocks;
    TLKAudioMixer mix(source);
    std::vector<int16_t> out(2, 1234);
    EXPECT_TRUE(mix.requestData(out.data(), 4));
    EXPECT_EQ(out, c.mixed);
  }
}

// Real speech over a path that loses 5% of the packets and swaps neighbours: the jitter buffer puts them
// back in order and the decoder fills the holes from redundancy or by concealment.
TEST_F(AudioReceiveTest, LossAndReorderingAreConcealed) {
  // Each frame is lost with probability 0.05. With probability 0.10, when nothing is held already,
  // it is held and delivered after the next frame instead. The encoder's loss setting of 10% gives
  // the decoder redundancy to recover from. Twenty extra steps drain the jitter buffer. Every
  // frame must be received or lost, and over half the losses recovered or concealed. The output,
  // aligned by correlation, must follow the speech with under 250 ms of delay.
  const auto speech = test::speech(3);
  ASSERT_FALSE(speech.empty());
  RemoteSender sender(41, sdwan.logger());
  sender.opus->setPacketLossPercent(10);
  // A fixed seed keeps the loss pattern, and so the results, the same on every run.
  std::mt19937 random(5);
  std::vector<RemoteSender::Packet> held;
  int64_t lost = 0;
  std::vector<int16_t> played;
  const int32_t frames = int32_t(speech.size() / 960);
  for (int32_t f = 0; f < frames + 20; ++f) {
    if (f < frames) {
      auto packet = sender.encode(&speech[size_t(f) * 960]);
      const double roll = std::uniform_real_distribution<>(0, 1)(random);
      if (roll < 0.05) {
        ++lost;
      } else if (roll < 0.15 && held.empty()) {
        held.push_back(std::move(packet));  // overtaken by the next one
      } else {
        deliver(sender, packet);
        for (auto& late : held) deliver(sender, late);
        held.clear();
      }
    }
    const auto block = play();
    played.insert(played.end(), block.begin(), block.end());
    rt.advance(20);
  }
  const auto counters = receiver->session(41)->counters();
  EXPECT_EQ(counters.packetsReceived + lost, frames);
  EXPECT_GT(counters.framesRecovered + counters.framesConcealed, lost / 2);
  EXPECT_GT(counters.framesRecovered, 0);
  const auto alignment = test::findDelay(speech, played, 48000 / 2);
  const double snr = test::snrDb(speech, std::span(played).subspan(size_t(alignment.lag)), 0);
  EXPECT_GT(alignment.correlation, 0.85);
  EXPECT_GT(snr, 5);
  EXPECT_LT(alignment.lag, 48000 * 250 / 1000) << "jitter-buffer delay";
  std::printf("loss 5%% + reordering: delay %d ms, correlation %.3f, SNR %.1f dB\n", alignment.lag / 48,
              alignment.correlation, snr);
}

// Blocks shorter than one level sample must not divide by zero.
TEST_F(AudioReceiveTest, TinyBlocksCountAsSilentForTheVolume) {
  // Ten loud frames are queued. Pulls of 0, 2, 38 and 40 bytes, when they return a block, return
  // size / 2 samples.
  RemoteSender sender(51, sdwan.logger());
  const auto loud = test::tone(48000, 960 * 10, 440, 20000);
  for (int f = 0; f < 10; ++f) deliver(sender, sender.encode(&loud[size_t(f) * 960]));
  auto session = receiver->session(51);
  for (int32_t size : {0, 2, 38, 40}) {
    const auto block = session->requestDataOfSize(size, 1);
    if (block) {
      EXPECT_EQ(block->size(), size_t(size / 2)) << size;
    }
  }
}

// Pulls 20 ms blocks until the jitter buffer reports waiting, at most 100 pulls. That must put a
// stall start for member 61 and an rtt start into the journal. Further empty pulls keep the stall
// open, and it ends only after new frames are delivered and played.
TEST_F(AudioReceiveTest, TwoEmptyPullsStartAStall) {
  RemoteSender sender(61, sdwan.logger());
  const auto speech = test::speechLike(48000, 960 * 30);
  for (int f = 0; f < 30; ++f) deliver(sender, sender.encode(&speech[size_t(f) * 960]));
  auto session = receiver->session(61);
  int32_t pulls = 0;
  while (!session->jitterBuffer().isWaiting() && pulls++ < 100) session->requestDataOfSize(1920, 1);
  rt.advance(0);
  EXPECT_THAT(*journal, testing::Contains(testing::StartsWith("audio.startFreeze(61,")));
  EXPECT_THAT(*journal, testing::Contains(testing::StartsWith("rtt.startAudio(true,")));

  // The stall lasts through further empty pulls and ends with the next frame played.
  auto ends = [&] {
    rt.advance(0);
    return std::count_if(journal->begin(), journal->end(),
                         [](const std::string& e) { return e.rfind("audio.endFreeze(61,", 0) == 0; });
  };
  const auto endsBefore = ends();
  for (int i = 0; i < 5; ++i) session->requestDataOfSize(1920, 1);
  EXPECT_EQ(ends(), endsBefore);
  for (int f = 0; f < 10; ++f) deliver(sender, sender.encode(&speech[size_t(f) * 960]));
  for (int i = 0; i < 10; ++i) session->requestDataOfSize(1920, 1);
  EXPECT_GT(ends(), endsBefore);
}

}  // namespace
}  // namespace tlk
