/*
 * Tests the external audio input. An application creates numbered tracks in a TLKExternalAudio,
 * each with its own PCM format and volume, and pushes bytes into them; the playback side takes
 * fixed-size blocks that are the clamped sum of the tracks. On the way in, each track checks its
 * format, turns the input into mono at 48000 Hz at its volume, and keeps it in a ring buffer read
 * through availableDataSize and getAudioDataOfSize. The fixture's log is checked line by line,
 * since the wording, sampling and levels of the messages are part of the behaviour. The last test
 * runs creation, pushing and mixing on three threads at once.
 */
#include "Audio/TLKExternalAudio.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "Audio/TLKExternalAudioDownmix.h"
#include "Audio/TLKExternalAudioTrack.h"
#include "Support/AudioSignals.h"
#include "Transport/TransportFixture.h"

namespace tlk {
namespace {

// Only rate, format id, flags, channels and bits are set; the other fields stay zero.
AudioStreamBasicDescription pcm16(double rate, uint32_t channels, uint32_t bits = 16) {
  return {.sampleRate = rate,
          .formatID = kAudioFormatLinearPCM,
          .formatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked,
          .channelsPerFrame = channels,
          .bitsPerChannel = bits};
}

std::vector<uint8_t> bytesOf(std::span<const int16_t> samples) {
  std::vector<uint8_t> bytes(samples.size_bytes());
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

// The same samples in every channel of each frame.
std::vector<int16_t> inEveryChannel(std::span<const int16_t> mono, uint32_t channels) {
  std::vector<int16_t> out;
  for (int16_t s : mono) out.insert(out.end(), channels, s);
  return out;
}

class ExternalAudioTest : public test::TransportFixture {
 protected:
  // Every track made here is id 1 on the fixture's logger, which is why the expected log lines end
  // in trackId:1.
  std::unique_ptr<TLKExternalAudioTrack> makeTrack(const AudioStreamBasicDescription& format) {
    auto track = TLKExternalAudioTrack::make(1, sdwan.logger());
    track->setAudioFormat(format);
    return track;
  }
  // Everything queued in the track, taken in 10 ms blocks.
  static std::vector<int16_t> drain(TLKExternalAudioTrack& track) {
    std::vector<int16_t> all, block(480);
    while (track.getAudioDataOfSize(960, block)) all.insert(all.end(), block.begin(), block.end());
    return all;
  }
};

TEST(ExternalAudioDownmix, OneSamplePerWholeFrame) {
  struct Case {
    const char* name;
    uint32_t channels;
    float volume;
    std::vector<int16_t> in;
    std::vector<int16_t> expected;
  };
  // Stereo halves each side toward zero before adding: 1000 and -1001 give 500 + -500 = 0, and 3,
  // 3 give 1 + 1 = 2. Full-scale -32768 pairs would give -32768 and are limited to -32767, while
  // 32767 pairs give 16383 * 2 = 32766. With three channels only the first two count: 10 and 20
  // give 5 + 10 = 15. Volume scales and then truncates (101 * 0.5 = 50.5 becomes 50), and 20000 *
  // 2 is limited to 32767.
  const Case cases[] = {
      {"mono as it is", 1, 1.0f, {100, -200, 32767, -32768}, {100, -200, 32767, -32767}},
      {"stereo halves each side toward zero", 2, 1.0f, {1000, -1001, -1, -1, 3, 3}, {0, 0, 2}},
      {"stereo full scale is limited", 2, 1.0f, {-32768, -32768, 32767, 32767}, {-32767, 32766}},
      {"wider frames use the first two channels", 3, 1.0f, {1000, -1001, 30000, 10, 20, 5}, {0, 15}},
      {"volume truncates toward zero", 1, 0.5f, {3, -3, 101}, {1, -1, 50}},
      {"volume 2 is limited", 1, 2.0f, {20000, -20000, 100}, {32767, -32767, 200}},
      {"volume 0 silences", 2, 0.0f, {20000, -5000}, {0}},
      {"a trailing partial frame is ignored", 2, 1.0f, {10, 20, 30}, {15}},
  };
  for (const auto& c : cases) {
    // Starting at an odd address: the application's buffer need not be aligned.
    std::vector<uint8_t> buffer(c.in.size() * 2 + 1);
    std::memcpy(buffer.data() + 1, c.in.data(), c.in.size() * 2);
    // Prefilled with 12345 so that unwritten slots would show, then cut to the frame count
    // downmixToMono returns; three stereo samples give one frame.
    std::vector<int16_t> out(c.in.size(), 12345);
    const size_t frames = downmixToMono(std::span(buffer).subspan(1), c.channels, c.volume, out);
    out.resize(frames);
    EXPECT_EQ(out, c.expected) << c.name;
  }
}

TEST_F(ExternalAudioTest, FormatChecks) {
  struct Case {
    const char* name;
    AudioStreamBasicDescription format;
    double keptRate;
    uint32_t keptChannels;
    int level;
    const char* logged;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A rejected format leaves the track on 44100 Hz stereo, and the kept format always reports 16
  // bits. Six channels are kept, with a warning. NaN, 1e10 and 4294967295 are all refused as
  // rates.
  const Case cases[] = {
      {"accepted", pcm16(16000, 1), 16000, 1, TLKLogLevelInfo,
       "external audio: setAudioFormat sampleRate:16000.000000 bitsPerChannel:16 channels:1 trackId:1"},
      {"24 bits", pcm16(48000, 2, 24), 44100, 2, TLKLogLevelError,
       "external audio: incorrect audioFormat.mBitsPerChannel:24 trackId:1"},
      {"rate too low", pcm16(7999, 1), 44100, 2, TLKLogLevelError,
       "external audio: incorrect audioFormat.mSampleRate:7999.000000 trackId:1"},
      {"no channels", pcm16(48000, 0), 44100, 2, TLKLogLevelError,
       "external audio: incorrect audioFormat.mChannelsPerFrame:0 trackId:1"},
      {"six channels are warned about", pcm16(48000, 6), 48000, 6, TLKLogLevelWarning,
       "external audio: audioFormat.mChannelsPerFrame:6 trackId:1"},
      {"a rate that is not a number", pcm16(nan, 1), 44100, 2, TLKLogLevelError,
       "external audio: incorrect audioFormat.mSampleRate:nan trackId:1"},
      {"a rate beyond 32 bits", pcm16(1e10, 1), 44100, 2, TLKLogLevelError,
       "external audio: incorrect audioFormat.mSampleRate:10000000000.000000 trackId:1"},
      {"a rate the resampler cannot take", pcm16(4294967295.0, 1), 44100, 2, TLKLogLevelError,
       "external audio: incorrect audioFormat.mSampleRate:4294967295.000000 trackId:1"},
  };
  for (const auto& c : cases) {
    log.clear();
    auto track = makeTrack(c.format);
    EXPECT_EQ(track->audioFormat().sampleRate, c.keptRate) << c.name;
    EXPECT_EQ(track->audioFormat().channelsPerFrame, c.keptChannels) << c.name;
    EXPECT_EQ(track->audioFormat().bitsPerChannel, 16u) << c.name;
    EXPECT_TRUE(log.has(c.level, c.logged)) << c.name;
    // The resampler follows the kept format: 10 ms of it make 10 ms at 48000 Hz.
    const size_t frames = size_t(c.keptRate / 100);
    // Bytes of value 1 only need the right length, frames * channels * 2. For 44100 Hz stereo that
    // is 441 * 2 * 2 = 1764 bytes, which must come out near 960 bytes.
    track->putAudioData(std::vector<uint8_t>(frames * c.keptChannels * 2, 1));
    EXPECT_NEAR(track->availableDataSize(), 960, 4) << c.name;
  }

  log.clear();
  // 44100 Hz stereo matches the current format, so nothing is logged even though 24 bits is
  // refused elsewhere.
  auto unchanged = makeTrack(pcm16(44100, 2, 24));
  EXPECT_TRUE(log.lines().empty()) << "44100 Hz stereo is the current format whatever its bits";
}

// A 1 kHz tone in the track's format comes out at 48000 Hz, as long as it went in and at the volume.
TEST_F(ExternalAudioTest, ConvertsToTheCallRateAtTheTrackVolume) {
  struct Case {
    double rate;
    uint32_t channels;
    float volume;
  };
  // Each row is {rate, channels, volume}; the rows cover mono, stereo and six channels, rates from
  // 8000 to 48000 Hz and volumes from 0.5 to 2.
  const Case cases[] = {
      {44100, 2, 1.0f}, {16000, 1, 0.5f}, {48000, 1, 2.0f}, {22050, 6, 1.0f}, {8000, 1, 1.0f}};
  for (const auto& c : cases) {
    auto track = makeTrack(pcm16(c.rate, c.channels));
    track->setVolume(c.volume);
    // One second of a 1000 Hz tone at amplitude 8000, at the track's rate.
    const auto tone = test::tone(int32_t(c.rate), int32_t(c.rate), 1000, 8000);
    const auto pcm = bytesOf(inEveryChannel(tone, c.channels));
    // In 10 ms pushes, as an application would.
    const size_t push = size_t(c.rate / 100) * c.channels * 2;
    for (size_t at = 0; at < pcm.size(); at += push)
      track->putAudioData(std::span(pcm).subspan(at, std::min(push, pcm.size() - at)));
    const auto out = drain(*track);
    const std::string name = std::to_string(int(c.rate)) + " Hz, " + std::to_string(c.channels) + " ch";
    // One second in must be 48000 samples out, give or take 10 ms.
    EXPECT_NEAR(double(out.size()), 48000, 480) << name;
    // Skips the first 100 ms (4800 samples) and measures the next 800 ms. The amplitude must land
    // within 2% of 8000 times the volume.
    const auto steady = std::span(out).subspan(4800, 38400);
    EXPECT_NEAR(test::toneAmplitude(steady, 48000, 1000), 8000 * c.volume, 8000 * c.volume * 0.02) << name;
  }
}

TEST_F(ExternalAudioTest, VolumeIsLimitedToZeroToTwo) {
  struct Case {
    float set;
    float stored;
    const char* warning;  // none: no log at all
  };
  // Each row is {set, stored, warning}. Values above 2 and below 0 are clamped, NaN falls back to
  // 1.0, and in-range values are stored as given with no log line.
  const Case cases[] = {
      {2.5f, 2.0f, "external audio: volume should <= 2.0 trackId:1"},
      {-1.0f, 0.0f, "external audio: volume shoud >= 0.0 trackId:1"},
      {std::numeric_limits<float>::quiet_NaN(), 1.0f, "external audio: volume is not a number trackId:1"},
      {0.25f, 0.25f, nullptr},
      {1.0f, 1.0f, nullptr},
  };
  for (const auto& c : cases) {
    log.clear();
    auto track = makeTrack(pcm16(44100, 2));
    track->setVolume(c.set);
    EXPECT_EQ(track->volume(), c.stored) << c.set;
    if (c.warning) {
      EXPECT_EQ(log.texts(TLKLogLevelWarning), std::vector<std::string>{c.warning});
    } else {
      EXPECT_TRUE(log.lines().empty()) << c.set;
    }
  }
}

// Every 100th push and every 1000th block taken are logged.
TEST_F(ExternalAudioTest, SampledLogs) {
  auto music = makeTrack(pcm16(44100, 2));
  const std::vector<uint8_t> tenMs(441 * 4, 1);
  // 250 pushes of 441 frames (10 ms of 44100 Hz stereo) give two sampled lines, so the counting
  // logs the 100th and 200th pushes but not the first. in_len counts frames, not bytes.
  for (int i = 0; i < 250; ++i) music->putAudioData(tenMs);
  EXPECT_EQ(log.countStarting(TLKLogLevelInfo,
                              "external audio: put audio data, origin_in_len:441 in_len:441 out_len:"),
            2u);
  for (const auto& text : log.texts(TLKLogLevelInfo)) {
    if (text.starts_with("external audio: put audio data")) {
      EXPECT_TRUE(text.ends_with(" samples channels:2 sampleRate:44100 trackId:1 (1/100)")) << text;
    }
  }

  auto prompt = makeTrack(pcm16(48000, 1));
  log.clear();
  std::vector<int16_t> block(480);
  // Each round puts one block in the ring and takes it, then asks once more from the empty ring.
  // 2000 taken blocks give two lines, so failed requests do not advance the count; the logged 960
  // is what the ring held before the take.
  for (int i = 0; i < 2000; ++i) {
    prompt->putAudioData(std::vector<uint8_t>(960, 1));
    ASSERT_TRUE(prompt->getAudioDataOfSize(960, block));
    EXPECT_FALSE(prompt->getAudioDataOfSize(960, block)) << "an empty ring is not counted";
  }
  EXPECT_EQ(log.countStarting(TLKLogLevelInfo, "external audio: ringbuffer avaliable data size:"), 2u);
  EXPECT_TRUE(log.has(TLKLogLevelInfo,
                      "external audio: ringbuffer avaliable data size:960 bytes trackId:1 (1/1000)"));
}

// Pushing ten seconds at once into a ring of about five: the newest audio stays, in whole samples.
TEST_F(ExternalAudioTest, PushingFarAheadKeepsTheNewestAudio) {
  auto track = makeTrack(pcm16(48000, 1));
  constexpr int kPushes = 1000;
  // Push p carries level 10 * p, so every sample tells which push it came from.
  for (int p = 0; p < kPushes; ++p) {
    const std::vector<int16_t> level(480, int16_t(10 * p));
    track->putAudioData(bytesOf(level));
    // Even while overflowing, the ring always reports less than kDefaultBufferSize.
    ASSERT_LT(track->availableDataSize(), TLKRingBuffer::kDefaultBufferSize);
  }
  EXPECT_TRUE(log.has(TLKLogLevelWarning, "putFrame:RingBuffer已满..."));
  const int32_t kept = track->availableDataSize();
  EXPECT_GT(kept, TLKRingBuffer::kDefaultBufferSize - 20000);
  const auto out = drain(*track);
  // kept / 960 pushes still sit in the ring, so the oldest one left is push kPushes - kept / 960.
  // out[480], the start of the second drained block, must match that push's level within two
  // pushes' worth.
  const int firstPushKept = kPushes - kept / 960;
  EXPECT_NEAR(out[480], 10 * firstPushKept, 20) << "the oldest audio gave way";
  EXPECT_NEAR(out.back(), 10 * (kPushes - 1), 20);
}

TEST_F(ExternalAudioTest, RouteChangeTrimKeepsAtMost150Ms) {
  struct Case {
    int32_t stored;
    int32_t left;
  };
  // Each row is {bytes stored, bytes left}; 14400 bytes are 150 ms of 48000 Hz mono. In these rows
  // the trim removes whole 4800-byte (50 ms) steps until 150 ms or less remains: 20000 - 9600 =
  // 10400, 14402 - 4800 = 9602 and 96000 - 81600 = 14400. Stores of 14400 bytes or less are
  // untouched.
  const Case cases[] = {{20000, 10400}, {14400, 14400}, {14402, 9602}, {5000, 5000}, {96000, 14400}};
  for (const auto& c : cases) {
    auto track = makeTrack(pcm16(48000, 1));
    track->putAudioData(bytesOf(test::tone(48000, c.stored / 2, 440, 5000)));
    ASSERT_EQ(track->availableDataSize(), c.stored) << "48000 Hz in is as many samples out";
    track->resetBuffer();
    EXPECT_EQ(track->availableDataSize(), c.left) << c.stored;
  }
}

TEST_F(ExternalAudioTest, TracksAreNumberedAndLogged) {
  auto external = std::make_unique<TLKExternalAudio>(sdwan.logger());
  // Ids start at 1 and rise with each creation. Destroying the same id a second time returns
  // TLKExternalAudioResultNoTrack with a warning.
  EXPECT_EQ(external->createTrack(pcm16(44100, 2)), 1);
  EXPECT_TRUE(log.has(TLKLogLevelInfo,
                      "external audio: create track id:1 with audioFormat sampleRate:44100.000000 channels:2 "
                      "bitsPerChannel:16 flag:12, current valid tracks num:1"));
  EXPECT_EQ(external->destroyTrack(1), TLKExternalAudioResultOK);
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "external audio: dealloc: TLKExternalAudioTrack id:1"));
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "external audio: success destroy track:1"));
  EXPECT_EQ(external->destroyTrack(1), TLKExternalAudioResultNoTrack);
  EXPECT_TRUE(log.has(TLKLogLevelWarning, "external audio: error destroy track:1"));
  EXPECT_EQ(external->createTrack(pcm16(48000, 1)), 2) << "ids are never reused";

  // Ids 2 to 7 make six live tracks, and only the creation that passes five warns.
  for (int32_t id = 3; id <= 7; ++id) EXPECT_EQ(external->createTrack(pcm16(48000, 1)), id);
  EXPECT_EQ(log.texts(TLKLogLevelWarning).back(), "external audio: tracks number > 5, error possible!");
  EXPECT_EQ(log.countStarting(TLKLogLevelWarning, "external audio: tracks number"), 1u) << "only the sixth";
  // 960 zero bytes into track 6 are accepted.
  EXPECT_EQ(external->mixAudio(std::vector<uint8_t>(960), 6), TLKExternalAudioResultOK)
      << "made all the same";

  log.clear();
  // Destroying the container logs its own line first, then one line per live track: 1 + 6 = 7 info
  // lines.
  external.reset();
  const auto info = log.texts(TLKLogLevelInfo);
  ASSERT_EQ(info.size(), 7u);
  EXPECT_EQ(info.front(), "external audio: dealloc: TLKExternalAudio");
  EXPECT_EQ(log.countStarting(TLKLogLevelInfo, "external audio: dealloc: TLKExternalAudioTrack id:"), 6u);
}

TEST_F(ExternalAudioTest, RefusedRequests) {
  TLKExternalAudio external(sdwan.logger());
  const int32_t id = external.createTrack(pcm16(48000, 1));
  struct Case {
    size_t bytes;
    int32_t trackId;
    int32_t result;
    const char* warning;
  };
  // 0 and 3 bytes are too short, 5 is odd, and 4 is accepted. 3 reports too short rather than odd,
  // so the length check comes before the parity check; an unknown id is refused.
  const Case cases[] = {
      {0, id, TLKExternalAudioResultTooShort, "external audio: error mix audio data length 0"},
      {3, id, TLKExternalAudioResultTooShort, "external audio: error mix audio data length 3"},
      {5, id, TLKExternalAudioResultOddLength, "external audio: error mix audio data length 5"},
      {4, 99, TLKExternalAudioResultNoTrack, "external audio: error mix audio track:99 not existed"},
      {4, id, TLKExternalAudioResultOK, nullptr},
  };
  for (const auto& c : cases) {
    log.clear();
    EXPECT_EQ(external.mixAudio(std::vector<uint8_t>(c.bytes), c.trackId), c.result) << c.bytes;
    if (c.warning) {
      EXPECT_TRUE(log.has(TLKLogLevelWarning, c.warning)) << c.warning;
    }
  }
  // Setting a volume on an unknown id is refused the same way, with its own warning.
  EXPECT_EQ(external.setAudioVolume(0.5f, 99), TLKExternalAudioResultNoTrack);
  EXPECT_TRUE(log.has(TLKLogLevelWarning, "external audio: error set audio volume track:99 not existed"));
  EXPECT_EQ(external.setAudioVolume(0.5f, id), TLKExternalAudioResultOK);
}

// Blocks of the sum: clamped, and only from tracks that hold a whole block.
TEST_F(ExternalAudioTest, SumsTheTracksThatHaveAWholeBlock) {
  TLKExternalAudio external(sdwan.logger());
  auto pushLevel = [&](int32_t id, int16_t value, int32_t samples) {
    return external.mixAudio(bytesOf(std::vector<int16_t>(size_t(samples), value)), id);
  };
  // A block well past the resampler's start, where a steady level comes out steady.
  auto steadyBlock = [&] {
    EXPECT_TRUE(external.getAudioDataOfSize(1920).has_value());
    return external.getAudioDataOfSize(1920);
  };
  // 1920 bytes are 960 samples; with no tracks there is nothing to mix.
  EXPECT_FALSE(external.getAudioDataOfSize(1920)) << "no tracks";

  const int32_t a = external.createTrack(pcm16(48000, 1));
  const int32_t b = external.createTrack(pcm16(48000, 1));
  const int32_t partial = external.createTrack(pcm16(48000, 1));
  // 30000 + 30000 = 60000 is clamped to 32767. The 900-sample track is short of a 960-sample block
  // and is left out.
  pushLevel(a, 30000, 1920);
  pushLevel(b, 30000, 1920);
  pushLevel(partial, 20000, 900);
  auto block = steadyBlock();
  ASSERT_TRUE(block);
  EXPECT_THAT(*block, testing::Each(32767));

  // The two earlier blocks emptied a and b, so these blocks hold 10000 - 3000 = 7000, within 10
  // either way.
  pushLevel(a, 10000, 2880);
  pushLevel(b, -3000, 2880);
  block = steadyBlock();
  ASSERT_TRUE(block);
  EXPECT_THAT(*block, testing::Each(testing::AllOf(testing::Ge(6990), testing::Le(7010))))
      << "the track with less than a block adds nothing";

  // 1020 more samples give the third track 1920, two whole blocks. With 960 samples of 7000 left
  // in a and b, the sum near 20000 + 7000 = 27000 is checked past the block's first 480 samples.
  pushLevel(partial, 20000, 1020);
  block = external.getAudioDataOfSize(1920);
  ASSERT_TRUE(block);
  EXPECT_THAT(std::span(*block).subspan(480),
              testing::Each(testing::AllOf(testing::Ge(26970), testing::Le(27030))))
      << "the third track has a whole block now";

  // -30000 twice is clamped to -32767, not -32768.
  pushLevel(a, -30000, 5000);
  pushLevel(b, -30000, 5000);
  steadyBlock();
  block = steadyBlock();
  ASSERT_TRUE(block);
  EXPECT_THAT(*block, testing::Each(-32767));

  // 1919 bytes is not a whole number of samples and 0 asks for nothing; neither gives a block.
  EXPECT_FALSE(external.getAudioDataOfSize(1919)) << "only whole samples";
  EXPECT_FALSE(external.getAudioDataOfSize(0));
}

// The application creates, pushes into and destroys tracks while the playback thread mixes them.
TEST_F(ExternalAudioTest, TracksComeAndGoWhilePlaybackMixes) {
  // Three threads share one container. Playback takes 960-byte blocks in a loop, another thread
  // pushes into ids 1 to 40 whether or not they exist, and the main thread creates, feeds and
  // destroys 200 tracks.
  TLKExternalAudio external(sdwan.logger());
  std::atomic<bool> done{false};
  std::atomic<int> blocks{0}, outOfRange{0};
  std::thread playback([&] {
    while (!done) {
      if (auto block = external.getAudioDataOfSize(960)) {
        ++blocks;
        // A level step rings a little through the resampler; anything else would be garbage.
        for (int16_t s : *block) outOfRange += s < -300 || s > 2300;
      }
    }
  });
  const auto pcm = bytesOf(std::vector<int16_t>(960, 1000));
  std::atomic<int> refused{0}, unexpected{0};
  std::thread other([&] {
    // Pushes at ids that come and go under it.
    for (int i = 0; i < 20000 && !done; ++i) {
      // A push into a vanished id must come back as TLKExternalAudioResultNoTrack and never as any
      // other failure.
      const int32_t result = external.mixAudio(pcm, 1 + i % 40);
      refused += result == TLKExternalAudioResultNoTrack;
      unexpected += result != TLKExternalAudioResultOK && result != TLKExternalAudioResultNoTrack;
    }
  });
  int destroyed = 0;
  for (int round = 0; round < 200; ++round) {
    const int32_t id = external.createTrack(pcm16(48000, 1));
    for (int push = 0; push < 5; ++push) external.mixAudio(pcm, id);
    destroyed += external.destroyTrack(id) == TLKExternalAudioResultOK;
  }
  // Setting done stops both helper threads; they are joined before the counters are read.
  done = true;
  other.join();
  playback.join();
  EXPECT_EQ(destroyed, 200);
  EXPECT_EQ(unexpected, 0);
  EXPECT_GT(refused, 0);
  EXPECT_EQ(outOfRange, 0) << "one track of level 1000 at a time";
  EXPECT_GT(blocks, 0);
}

}  // namespace
}  // namespace tlk
