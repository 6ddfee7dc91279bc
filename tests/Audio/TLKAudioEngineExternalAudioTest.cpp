/*
 * Tests the engine's external audio tracks. PCM an application pushes through mixExternalAudio is
 * converted to the engine's rate and to mono. It is played locally at the track's volume, mixed
 * with remote members, and kept out of what is sent. pushInRealTime paces pushes against the
 * virtual clock as an application would. decodedSentAudio rebuilds what a remote member hears from
 * the sent packets. Tracks exist only while the engine runs; stopping drops the owner and all its
 * tracks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Audio/EngineFixture.h"
#include "Audio/ReceiveFixture.h"
#include "Audio/TLKExternalAudio.h"
#include "Platform/Audio/Resample.h"
#include "Support/AudioSignals.h"

namespace tlk {
namespace {

// Packed signed 16-bit linear PCM at any rate and channel count, the format tracks are created
// with here.
AudioStreamBasicDescription pcm16(double rate, uint32_t channels) {
  return {.sampleRate = rate,
          .formatID = kAudioFormatLinearPCM,
          .formatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked,
          .channelsPerFrame = channels,
          .bitsPerChannel = 16};
}

std::span<const uint8_t> bytesOf(std::span<const int16_t> samples) {
  return {reinterpret_cast<const uint8_t*>(samples.data()), samples.size_bytes()};
}

class AudioEngineExternalAudioTest : public test::EngineFixture {
 protected:
  AudioEngineExternalAudioTest() {
    TLKTransportStatistics stats;
    stats.suggestedAudioBitrate = 150;
    session->setStatistics(stats);
  }
  void start() {
    engine->Start();
    ASSERT_TRUE(engine->isRunning());
  }
  // The application's pace: 10 ms of `pcm` (interleaved, `channels` wide, at `rate`) per 10 ms,
  // starting `leadMs` ahead of playback.
  void pushInRealTime(int32_t trackId, std::span<const int16_t> pcm, int32_t rate, uint32_t channels,
                      int32_t leadMs) {
    // Samples per 10 ms push: at 44100 Hz stereo, 441 frames times 2 channels give 882 samples.
    const size_t push = size_t(rate / 100) * channels;
    size_t at = 0;
    auto pushOne = [&] {
      // The last push may be short; it takes whatever remains of pcm.
      const size_t n = std::min(push, pcm.size() - at);
      EXPECT_EQ(engine->mixExternalAudio(bytesOf(pcm.subspan(at, n)), trackId), TLKExternalAudioResultOK);
      at += n;
    };
    // The lead pushes leadMs / 10 blocks without advancing time, e.g. a 100 ms lead queues 10
    // blocks. Afterwards each push is followed by 10 ms, keeping the queue about that far ahead.
    for (int32_t ms = 0; ms < leadMs && at < pcm.size(); ms += 10) pushOne();
    while (at < pcm.size()) {
      pushOne();
      rt.advance(10);
    }
  }
  // What the remote member would hear: the packets sent, decoded.
  std::vector<int16_t> decodedSentAudio() {
    // A 10 ms decoder at 48000 Hz; packets that fail to decode (n <= 0) add nothing.
    auto opus = TLKOpus::initWithSampleRate(48000, 10, sdwan.logger());
    std::vector<int16_t> all, frame(TLKOpus::kMaxFrameSamples);
    for (const auto& sent : sentAudio()) {
      const int32_t n = opus->decode(sent.data, frame);
      if (n > 0) all.insert(all.end(), frame.begin(), frame.begin() + n);
    }
    return all;
  }
};

TEST_F(AudioEngineExternalAudioTest, StoppedEngineForwardsNothing) {
  // 1764 zero bytes are 441 stereo 16-bit frames, 10 ms at 44100 Hz.
  const std::vector<uint8_t> pcm(1764);
  auto allFour = [&](int32_t trackId) {
    return std::vector<int32_t>{
        engine->createExternalAudioTrack(pcm16(44100, 2)), engine->mixExternalAudio(pcm, trackId),
        engine->setExternalAudioVolume(0.5f, trackId), engine->destroyExternalAudioTrack(trackId)};
  };
  // While stopped every call returns 0, create included, so no track id is handed out and no owner
  // exists.
  EXPECT_EQ(allFour(1), std::vector<int32_t>(4, 0));
  EXPECT_EQ(engine->externalAudio(), nullptr);

  start();
  // Running, create gives id 1 and the other three return 0. The track is then gone, so a second
  // destroy reports NoTrack.
  EXPECT_EQ(allFour(1), (std::vector<int32_t>{1, 0, 0, 0}));
  EXPECT_EQ(engine->destroyExternalAudioTrack(1), TLKExternalAudioResultNoTrack);
  EXPECT_EQ(engine->createExternalAudioTrack(pcm16(44100, 2)), 2);
  engine->Stop();
  EXPECT_EQ(engine->externalAudio(), nullptr);
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "external audio: dealloc: TLKExternalAudio"));
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "external audio: dealloc: TLKExternalAudioTrack id:2"));
  EXPECT_EQ(allFour(2), std::vector<int32_t>(4, 0));

  start();
  // Ids restart at 1 because Stop drops the owner and Start makes a new one.
  EXPECT_EQ(engine->createExternalAudioTrack(pcm16(44100, 2)), 1) << "a new owner at every start";
}

// Music at 44.1 kHz stereo comes out of the loudspeaker at 48 kHz mono, at the track's volume; the
// microphone is silent, and so is what the remote member receives.
TEST_F(AudioEngineExternalAudioTest, MusicIsHeardLocallyAtTheTrackVolumeAndNeverSent) {
  start();
  const int32_t track = engine->createExternalAudioTrack(pcm16(44100, 2));
  ASSERT_EQ(track, 1);
  ASSERT_EQ(engine->setExternalAudioVolume(0.5f, track), TLKExternalAudioResultOK);
  const auto music = test::stereoMusic(44100, 44100 * 3);
  device->clearSpeakerSamples();
  pushInRealTime(track, music, 44100, 2, 100);
  rt.advance(300);
  const auto heard = device->speakerSamples();

  // The reference: the two sides averaged, resampled on their own.
  std::vector<int16_t> mono(music.size() / 2);
  // Left and right are averaged after promotion to int, so e.g. (1000 + 3000) / 2 = 2000 and the
  // sum cannot overflow int16.
  for (size_t i = 0; i < mono.size(); ++i) mono[i] = int16_t((music[2 * i] + music[2 * i + 1]) / 2);
  const auto reference = resampleMono(mono, 44100, 48000);
  // Skips the first 4800 samples (100 ms at 48000 Hz) and compares two seconds; findDelay searches
  // lags up to half a second.
  const auto compared = std::span(reference).subspan(4800, 48000 * 2);
  const auto alignment = test::findDelay(compared, heard, 48000 / 2);
  ASSERT_GT(alignment.correlation, 0.99);
  const auto played = std::span(heard).subspan(size_t(alignment.lag), compared.size());
  // 20 * log10(0.5) is about -6.02 dB, the drop a volume of 0.5 should give, within 0.2 dB.
  EXPECT_NEAR(test::levelDb(played) - test::levelDb(compared), 20 * std::log10(0.5), 0.2);
  EXPECT_GT(test::snrDb(compared, heard, alignment.lag), 25);

  const auto remote = decodedSentAudio();
  ASSERT_GT(remote.size(), size_t(48000 * 2));
  EXPECT_GT(test::levelDb(played), -30);
  // The microphone is silent, so sent audio below -60 dB shows the track never reaches the send
  // path.
  EXPECT_LT(test::levelDb(remote), -60) << "the application's sound is not sent";
}

// The track is mixed like one more member; at volume 0 only the member remains.
TEST_F(AudioEngineExternalAudioTest, MixedWithTheMembersLikeOneMore) {
  session->setActiveParticipants({1, 7});
  start();
  const int32_t track = engine->createExternalAudioTrack(pcm16(48000, 1));
  const auto music = test::tone(48000, 48000 * 3, 1000, 6000);
  test::RemoteSender remote(7, sdwan.logger());
  const auto voice = test::pulsingTone(48000, 48000 * 3, 600, 4000);

  // The track stays one 20 ms push ahead of playback; the member sends a packet every 20 ms.
  ASSERT_EQ(engine->mixExternalAudio(bytesOf(std::span(music).first(960)), track), TLKExternalAudioResultOK);
  auto playSecond = [&](size_t from) {
    device->clearSpeakerSamples();
    for (size_t f = 0; f < 50; ++f) {
      const size_t at = from + f * 960;
      engine->mixExternalAudio(bytesOf(std::span(music).subspan(at + 960, 960)), track);
      const auto packet = remote.encode(&voice[at]);
      session->deliverAudio(packet.payload, packet.context, packet.seqId, 7);
      rt.advance(20);
    }
    const auto heard = device->speakerSamples();
    // Only the last 24000 samples (half a second) are measured, after the mix has settled.
    const auto last = std::span(heard).last(24000);
    return std::pair(test::toneAmplitude(last, 48000, 1000), test::toneAmplitude(last, 48000, 600));
  };
  const auto [trackLevel, memberLevel] = playSecond(0);
  EXPECT_NEAR(trackLevel, 6000, 300);
  EXPECT_GT(memberLevel, 1800);

  ASSERT_EQ(engine->setExternalAudioVolume(0.0f, track), TLKExternalAudioResultOK);
  // Starting at sample 48000 continues music and voice where the first second ended; the second
  // pass reads up to sample 96960 of the 144000.
  const auto [silencedLevel, memberAlone] = playSecond(48000);
  EXPECT_LT(silencedLevel, 30);
  // Within 15% of the earlier member level: silencing the track leaves the member nearly
  // unchanged.
  EXPECT_NEAR(memberAlone, memberLevel, memberLevel * 0.15);
}

// A route change leaves at most 150 ms queued, so the application's sound catches up with playback.
TEST_F(AudioEngineExternalAudioTest, RouteChangeTrimsWhatPiledUp) {
  start();
  const int32_t track = engine->createExternalAudioTrack(pcm16(48000, 1));
  const auto tone = test::tone(48000, 48000, 440, 8000);
  // The whole second of 48000 samples is queued at once, far more than the trim keeps.
  ASSERT_EQ(engine->mixExternalAudio(bytesOf(tone), track), TLKExternalAudioResultOK);
  rt.advance(100);
  device->clearSpeakerSamples();
  audioSession.changeRoute(AudioRouteChangeReason::NewDeviceAvailable);
  rt.advance(1000);
  const auto heard = device->speakerSamples();
  size_t lastSound = 0;
  for (size_t i = 0; i < heard.size(); ++i) {
    if (heard[i] != 0) lastSound = i;
  }
  // 900 ms were queued; after the trim between 100 and 150 ms are left.
  EXPECT_GT(lastSound, 4800u);
  EXPECT_LE(lastSound, 7200u);
}

// The call may run at another rate than 48000 Hz: the tracks convert to it.
TEST_F(AudioEngineExternalAudioTest, FollowsTheEngineSampleRate) {
  // Rate changes take effect only while stopped, so this comes before start.
  engine->setAudioSampleRate(16000);
  start();
  const int32_t track = engine->createExternalAudioTrack(pcm16(44100, 2));
  const auto tone = test::tone(44100, 44100, 1000, 8000);
  std::vector<int16_t> stereo;
  // Each mono sample is duplicated into left and right to build stereo input.
  for (int16_t s : tone) stereo.insert(stereo.end(), {s, s});
  device->clearSpeakerSamples();
  pushInRealTime(track, stereo, 44100, 2, 50);
  const auto heard = device->speakerSamples();
  // 8000 samples are the last half second at 16000 Hz. An amplitude of 8000 ±200 shows the 44.1
  // kHz tone survives conversion to 16 kHz mono.
  const auto last = std::span(heard).last(8000);
  EXPECT_NEAR(test::toneAmplitude(last, 16000, 1000), 8000, 200);
}

}  // namespace
}  // namespace tlk
