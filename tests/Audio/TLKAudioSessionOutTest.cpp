/*
 * Drives TLKAudioSessionOut, the capture-to-packet path, on a simulated clock. Capture blocks go
 * in through processNewAudioCaptureData, and the session runs its filters and encodes frames of
 * the duration flagged on each block's context. It then hands each frame to a delegate with a
 * 16-bit sequence number. The recording delegate stamps every packet with virtual time and with
 * the volume read back from its context, so tests can check framing, numbering, the voice gate,
 * DTX pacing, mute, volume reports and filter order. Each test advances the runtime by 10 ms per
 * block, which makes the timing assertions exact.
 */
#include "Audio/TLKAudioSessionOut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "Audio/TLKAudioFilter.h"
#include "Audio/TLKAudioFilterRnnoise.h"
#include "Audio/TLKAudioSendChoice.h"
#include "Audio/TLKOpus.h"
#include "Runtime/SimRuntime.h"
#include "Support/AudioSignals.h"
#include "Support/LogCapture.h"
#include "Transport/TLKLog.h"

namespace tlk {
namespace {

// volumeIndex is the volume parsed back from the context, or -2 when parsing fails; atMs is the
// virtual time of delivery.
struct Packet {
  std::vector<uint8_t> data;
  int32_t volumeIndex;
  int16_t seqId;
  int64_t atMs;
};

class RecordingDelegate : public TLKAudioSessionOutDelegate {
 public:
  explicit RecordingDelegate(const SimRuntime& rt) : rt_(rt) {}
  // Serializes the context and parses it again, so the recorded volume is what a receiver of the
  // packet would read.
  int32_t outputAudioData(std::span<const uint8_t> data, const TLKAudioFrameContext& context,
                          int16_t seqId) override {
    TLKLogger logger;
    const auto bytes = context.toData();
    const auto parsed = TLKAudioFrameContext::initWithData(bytes, logger);
    packets.push_back({{data.begin(), data.end()}, parsed ? parsed->volume() : -2, seqId, rt_.nowMs()});
    // The returned value is the send result; UnsentPacketMakesNextFrameGoOut sets it to 0 to
    // report a packet as not sent.
    return result;
  }
  // Each own-volume report is kept with its virtual time, so tests can count the reports and check
  // when the first one came.
  void reportAudioVolumeOfSelf(int32_t volume) override { volumes.push_back({rt_.nowMs(), volume}); }

  std::vector<Packet> packets;
  std::vector<std::pair<int64_t, int32_t>> volumes;
  int32_t result = 1;

 private:
  const SimRuntime& rt_;
};

// Stands in for a noise suppressor that estimates voice probability.
class VadFilter : public TLKAudioFilter {
 public:
  uint16_t filterType() const override { return 1; }
  void filterAudio(int16_t*, int32_t, bool) override {}
  // The session reads this ratio as the voice estimate; tests flip it between 1 and 0 to open and
  // close the gate.
  std::optional<float> getVadRatio() const override { return ratio; }
  float ratio = 1.0f;
};

// Adds its mark to every sample and remembers what it saw.
class MarkFilter : public TLKAudioFilter {
 public:
  MarkFilter(int16_t mark, bool recorder) : mark_(mark), recorder_(recorder) {}
  // Type 6 marks the recorder, 2 an ordinary filter.
  uint16_t filterType() const override { return recorder_ ? 6 : 2; }
  // size is in bytes, so the frame holds size / 2 samples. An ordinary filter doubles each sample
  // and adds its mark, which makes the order of filters visible in the values; the recorder only
  // looks.
  void filterAudio(int16_t* samples, int32_t size, bool) override {
    seen.assign(samples, samples + size / 2);
    if (!recorder_) {
      for (int32_t i = 0; i < size / 2; ++i) samples[i] = int16_t(samples[i] * 2 + mark_);
    }
  }
  bool isRecorder() const override { return recorder_; }
  std::vector<int16_t> seen;

 private:
  int16_t mark_;
  bool recorder_;
};

class TLKAudioSessionOutTest : public ::testing::Test {
 protected:
  static constexpr int32_t kRate = 48000;

  void SetUp() override {
    delegate = std::make_shared<RecordingDelegate>(rt);
    session = TLKAudioSessionOut::init(kRate, 20, logger, rt.clock(), delegate);
    ASSERT_TRUE(session);
  }

  // Feeds `ms` of 10 ms capture blocks of a constant-level square wave, virtual time moving with them.
  void feed(int32_t ms, int32_t frameMs, int16_t amplitude = 3000) {
    // kRate / 100 samples is one 10 ms block; with a 24-sample half period the square wave is 1
    // kHz and starts at -amplitude.
    std::vector<int16_t> block(kRate / 100);
    for (int32_t t = 0; t < ms; t += 10) {
      for (size_t i = 0; i < block.size(); ++i) block[i] = (i / 24) % 2 ? amplitude : int16_t(-amplitude);
      TLKAudioFrameContext context;
      context.setFlag(TLKAudioFrameFlagForMs(frameMs));
      // The size argument is in bytes, twice the sample count.
      session->processNewAudioCaptureData(block.data(), int32_t(block.size() * 2), context);
      rt.advance(10);
    }
  }

  // Gap from each packet delivered at or after fromMs to the next one, in virtual milliseconds.
  std::vector<int64_t> gapsAfter(int64_t fromMs) const {
    std::vector<int64_t> gaps;
    for (size_t i = 1; i < delegate->packets.size(); ++i) {
      if (delegate->packets[i - 1].atMs >= fromMs)
        gaps.push_back(delegate->packets[i].atMs - delegate->packets[i - 1].atMs);
    }
    return gaps;
  }

  SimRuntime rt;
  TLKLogger logger;
  std::shared_ptr<RecordingDelegate> delegate;
  std::unique_ptr<TLKAudioSessionOut> session;
};

TEST_F(TLKAudioSessionOutTest, CutsBlocksIntoFramesOfTheContextDuration) {
  // Each pair is {frame duration, packets expected from 200 ms}, from 200 / 5 = 40 down to 200 /
  // 40 = 5. The session is reused, so the sequence numbers start at 1 and run on across cases.
  const std::pair<int32_t, size_t> cases[] = {{5, 40}, {10, 20}, {20, 10}, {40, 5}};
  int16_t expectedSeq = 0;
  for (auto [frameMs, packets] : cases) {
    delegate->packets.clear();
    feed(200, frameMs);
    ASSERT_EQ(delegate->packets.size(), packets) << frameMs;
    for (const auto& p : delegate->packets) {
      EXPECT_EQ(p.seqId, ++expectedSeq);
      EXPECT_FALSE(p.data.empty());
    }
  }
}

// Speech through the send session at each frame duration, with the bit rate the engine gives that
// duration; every lost packet is rebuilt from the next packet's redundancy and, for comparison,
// concealed. Only the lost frames count, against what the decoder gives without loss.
TEST_F(TLKAudioSessionOutTest, RedundancyRebuildsLostFramesWhereverPacketsCarryIt) {
  const auto speechIn = test::speech(1);
  ASSERT_FALSE(speechIn.empty());
  struct Case {
    int32_t frameMs, quality;
    bool redundancy;
  };
  for (const Case c : {Case{5, 8, false}, Case{10, 2, true}, Case{20, 1, true}, Case{40, 0, true}}) {
    delegate = std::make_shared<RecordingDelegate>(rt);
    // A fresh session per case, built with that frame duration. DTX is off so every frame is sent,
    // and the quality is the one the engine picks for that duration.
    session = TLKAudioSessionOut::init(kRate, c.frameMs, logger, rt.clock(), delegate);
    session->setDtxEnabled(false);
    session->setAudioQuality(c.quality);
    const size_t block = kRate / 100;
    for (size_t at = 0; at + block <= speechIn.size(); at += block) {
      TLKAudioFrameContext context;
      context.setFlag(TLKAudioFrameFlagForMs(c.frameMs));
      session->processNewAudioCaptureData(speechIn.data() + at, int32_t(block * 2), context);
      rt.advance(10);
    }
    const auto& packets = delegate->packets;
    // Samples per frame, at 48 per millisecond: for example 960 for 20 ms.
    const size_t frame = size_t(kRate / 1000 * c.frameMs);
    ASSERT_GT(packets.size(), 50u) << c.frameMs;
    // A seeded pattern, one loss in about eight, never two in a row.
    std::vector<bool> lost(packets.size(), false);
    // A linear congruential generator with a fixed seed makes the loss pattern the same on every
    // run. Losses start at packet 10 and never reach the last packet, so packets[i + 1] always
    // exists for the redundancy decode.
    uint32_t seed = 12345;
    for (size_t i = 10; i + 1 < packets.size(); ++i) {
      seed = seed * 1103515245 + 12345;
      lost[i] = !lost[i - 1] && (seed >> 16) % 8 == 0;
    }
    enum class Repair { none, concealment, redundancy };
    // Decodes every packet into its own frame slot with a fresh decoder. Depending on repair, a
    // lost packet is rebuilt from the next packet's redundancy or concealed from an empty input.
    auto decodeAll = [&](Repair repair) {
      auto receiver = TLKOpus::initWithSampleRate(kRate, c.frameMs, logger);
      std::vector<int16_t> out(packets.size() * frame);
      for (size_t i = 0; i < packets.size(); ++i) {
        const std::span<int16_t> into(out.begin() + std::ptrdiff_t(i * frame), frame);
        if (repair == Repair::none || !lost[i]) {
          receiver->decode(packets[i].data, into);
        } else if (repair == Repair::redundancy) {
          receiver->decodeWithFEC(packets[i + 1].data, into);
        } else {
          receiver->decode({}, into);
        }
      }
      return out;
    };
    const auto truth = decodeAll(Repair::none);
    const auto rebuilt = decodeAll(Repair::redundancy);
    const auto concealed = decodeAll(Repair::concealment);
    // Median over the lost frames of the SNR of [begin, end) of each frame.
    auto medianSnr = [&](const std::vector<int16_t>& out, size_t begin, size_t end) {
      std::vector<double> snrs;
      for (size_t i = 0; i < packets.size(); ++i) {
        if (!lost[i]) continue;
        const size_t at = i * frame + begin;
        snrs.push_back(test::snrDb(std::span(truth).subspan(at, end - begin),
                                   std::span(out).subspan(at, end - begin), 0));
      }
      // nth_element puts the middle value at size / 2 without sorting the rest.
      std::nth_element(snrs.begin(), snrs.begin() + std::ptrdiff_t(snrs.size() / 2), snrs.end());
      return snrs[snrs.size() / 2];
    };
    const double rebuiltDb = medianSnr(rebuilt, 0, frame), concealedDb = medianSnr(concealed, 0, frame);
    // Rebuilding must beat concealment by more than 6 dB on the lost frames.
    if (c.redundancy) {
      EXPECT_GT(rebuiltDb, concealedDb + 6)
          << c.frameMs << " ms: rebuilt " << rebuiltDb << " dB, concealed " << concealedDb << " dB";
    } else {
      // Only CELT at 5 ms: nothing to rebuild from, the decoder conceals.
      EXPECT_EQ(rebuilt, concealed) << c.frameMs;
    }
    if (c.frameMs == 40) {
      // Both halves of a lost 40 ms packet come back, not only the second.
      EXPECT_GT(medianSnr(rebuilt, 0, frame / 2), medianSnr(concealed, 0, frame / 2) + 6);
    }
  }
}

// setSeqid sets the last number used, so the next packet takes 32767. The int16 then wraps to
// -32768, and getCurrentSeqid reports the last number sent.
TEST_F(TLKAudioSessionOutTest, SequenceWrapsAt16Bits) {
  EXPECT_EQ(session->getCurrentSeqid(), 0);
  session->setSeqid(32766);
  feed(60, 20);
  ASSERT_EQ(delegate->packets.size(), 3u);
  EXPECT_EQ(delegate->packets[0].seqId, 32767);
  EXPECT_EQ(delegate->packets[1].seqId, -32768);
  EXPECT_EQ(delegate->packets[2].seqId, -32767);
  EXPECT_EQ(session->getCurrentSeqid(), -32767);
}

// With no filter giving a voice estimate the gate stays open, so even 3000 ms of amplitude 0
// yields all 3000 / 20 = 150 packets.
TEST_F(TLKAudioSessionOutTest, WithoutVadEstimateVoiceStaysOnAndDtxNeverDrops) {
  session->setDtxEnabled(true);
  feed(3000, 20, 0);
  EXPECT_TRUE(session->vadActive());
  EXPECT_EQ(delegate->packets.size(), 150u);
}

TEST_F(TLKAudioSessionOutTest, VoiceGateHysteresis) {
  for (int32_t frameMs : {20, 10, 5}) {
    // SetUp runs again, so every duration starts on a fresh session and delegate.
    SetUp();
    test::LogCapture log(logger);
    auto vad = std::make_shared<VadFilter>();
    session->addFilter(vad);
    session->setDtxEnabled(true);
    vad->ratio = 0.0f;
    feed(100, frameMs);
    EXPECT_FALSE(session->vadActive());
    // On within two frames of speech.
    vad->ratio = 1.0f;
    // Two frames of speech, with at least one 10 ms block fed.
    feed(std::max(2 * frameMs, 10), frameMs);
    EXPECT_TRUE(session->vadActive()) << frameMs;
    feed(1000, frameMs);
    // Off roughly 2.8 s after speech ends, whatever the frame duration.
    vad->ratio = 0.0f;
    // After 2600 ms without voice the gate is still open; by 3000 ms it has closed.
    feed(2600, frameMs);
    EXPECT_TRUE(session->vadActive()) << frameMs;
    feed(400, frameMs);
    EXPECT_FALSE(session->vadActive()) << frameMs;
    // Exactly two info lines, one for opening and one for closing, so each change of the gate is
    // logged once.
    EXPECT_EQ(log.texts(TLKLogLevelInfo),
              (std::vector<std::string>{"audio vadActive -> YES，有语音活动，开始发送音频",
                                        "audio vadActive -> NO，短时无语音活动，可以停止发送音频帧"}));
  }
}

// Without DTX the gate still follows the voice estimate, but it logs nothing and every frame goes
// out: 3600 ms / 20 = 180 packets.
TEST_F(TLKAudioSessionOutTest, GateIsQuietWithoutDtx) {
  test::LogCapture log(logger);
  auto vad = std::make_shared<VadFilter>();
  session->addFilter(vad);
  feed(100, 20);
  vad->ratio = 0.0f;
  feed(3500, 20);
  EXPECT_FALSE(session->vadActive());
  EXPECT_TRUE(log.texts(TLKLogLevelInfo).empty());
  EXPECT_EQ(delegate->packets.size(), 180u);
}

TEST_F(TLKAudioSessionOutTest, DtxSendsOnePacketPerIntervalInSilence) {
  // For each interval, silent packets must be spaced from the interval to one 20 ms frame more,
  // for example 1000 to 1020 ms for 1.0 s.
  for (float interval : {1.0f, 1.5f, 2.5f}) {
    SetUp();
    auto vad = std::make_shared<VadFilter>();
    vad->ratio = 0.0f;
    session->addFilter(vad);
    session->setDtxEnabled(true);
    session->setDtxForceInterval(interval);
    feed(10000, 20);
    const auto gaps = gapsAfter(0);
    ASSERT_FALSE(gaps.empty());
    for (int64_t gap : gaps) {
      EXPECT_GE(gap, int64_t(interval * 1000)) << interval;
      EXPECT_LE(gap, int64_t(interval * 1000) + 20) << interval;
    }
    // Numbers stay contiguous across suppressed frames.
    for (size_t i = 0; i < delegate->packets.size(); ++i)
      EXPECT_EQ(delegate->packets[i].seqId, int16_t(i + 1));
    // Speech brings every frame back.
    const size_t before = delegate->packets.size();
    // Raising the ratio reopens the gate: at least 9 new packets come in 200 ms of 20 ms frames.
    vad->ratio = 1.0f;
    feed(200, 20);
    EXPECT_GE(delegate->packets.size() - before, 9u);
  }
}

TEST_F(TLKAudioSessionOutTest, UnsentPacketMakesNextFrameGoOut) {
  auto vad = std::make_shared<VadFilter>();
  vad->ratio = 0.0f;
  session->addFilter(vad);
  session->setDtxEnabled(true);
  feed(2000, 20);
  // A result of 0 counts as unsent, so each of the next five frames is sent rather than
  // suppressed. Once the delegate returns 1 again, only one more frame goes out in the following
  // 100 ms.
  delegate->result = 0;
  const size_t before = delegate->packets.size();
  feed(100, 20);
  EXPECT_EQ(delegate->packets.size() - before, 5u);
  delegate->result = 1;
  feed(100, 20);
  EXPECT_EQ(delegate->packets.size() - before, 6u);
}

// Muted, the session keeps sending one packet a second with volume 0 and the gate stays closed.
// The unmuted packets leave at 10, 30, ..., 190 ms, so gaps from 190 on cover the packets at 190,
// 1190, ..., 5190: five gaps of 1000 ms.
TEST_F(TLKAudioSessionOutTest, MuteSendsSilenceOncePerSecond) {
  feed(200, 20);
  ASSERT_EQ(delegate->packets.size(), 10u);
  EXPECT_GT(delegate->packets.back().volumeIndex, 0);
  session->setIsMuted(true);
  feed(5000, 20);
  EXPECT_FALSE(session->vadActive());
  const auto gaps = gapsAfter(190);
  ASSERT_EQ(gaps.size(), 5u);
  for (int64_t gap : gaps) EXPECT_EQ(gap, 1000);
  for (size_t i = 10; i < delegate->packets.size(); ++i) EXPECT_EQ(delegate->packets[i].volumeIndex, 0);
  session->setIsMuted(false);
  const size_t before = delegate->packets.size();
  feed(100, 20);
  // Unmuting brings every frame back: 5 packets in 100 ms.
  EXPECT_EQ(delegate->packets.size() - before, 5u);
}

TEST_F(TLKAudioSessionOutTest, VolumeIndexAndOwnVolume) {
  struct Case {
    int16_t amplitude;
    int32_t index;
  };
  // Each row is {amplitude, expected volume index}. Full scale and 1200 both reach the top index
  // of 15, 0 gives 0, 15 gives 1 and 500 gives 10.
  const Case cases[] = {{32767, 15}, {0, 0}, {15, 1}, {500, 10}, {1200, 15}};
  for (const auto& c : cases) {
    SetUp();
    const int64_t start = rt.nowMs();
    feed(3000, 20, c.amplitude);
    ASSERT_FALSE(delegate->packets.empty());
    EXPECT_EQ(delegate->packets.back().volumeIndex, c.index) << c.amplitude;
    // Reported every 200 ms.
    ASSERT_EQ(delegate->volumes.size(), 15u);
    EXPECT_EQ(delegate->volumes[0].first - start, 190);
    // The integer smoothing stops within 10 of the level.
    EXPECT_LE(delegate->volumes.back().second, c.amplitude);
    EXPECT_GE(delegate->volumes.back().second, c.amplitude - 10);
  }
}

// Traces the first sample, -100. The first filter writes -100 * 2 + 1 = -199, and the recorder,
// added between the two, leaves it unchanged. The second writes -199 * 2 + 5 = -393, and the
// recorder sees -393, so it runs after the other filters whatever the order of adding. Muted, the
// ordinary filters still see the capture while the recorder gets zeros.
TEST_F(TLKAudioSessionOutTest, FiltersRunInOrderAndRecorderSeesFinalFrame) {
  auto first = std::make_shared<MarkFilter>(1, false);
  auto recorder = std::make_shared<MarkFilter>(0, true);
  auto second = std::make_shared<MarkFilter>(5, false);
  session->addFilter(first);
  session->addFilter(recorder);
  session->addFilter(second);
  EXPECT_TRUE(session->hasFilter(recorder));
  feed(20, 20, 100);
  ASSERT_EQ(first->seen.size(), 960u);
  EXPECT_EQ(first->seen[0], -100);
  EXPECT_EQ(second->seen[0], -199);
  EXPECT_EQ(recorder->seen[0], -393);
  session->setIsMuted(true);
  feed(20, 20, 100);
  EXPECT_EQ(second->seen[0], -199);
  EXPECT_EQ(recorder->seen[0], 0);
  session->removeFilter(second);
  EXPECT_FALSE(session->hasFilter(second));
  EXPECT_EQ(session->filters().size(), 2u);
}

// With the delegate gone, frames are still encoded and numbered: 100 ms of 20 ms frames leaves the
// sequence at 5.
TEST_F(TLKAudioSessionOutTest, DeadDelegateIsSkipped) {
  delegate.reset();
  feed(100, 20);
  EXPECT_EQ(session->getCurrentSeqid(), 5);
}

// 44100 Hz and a zero frame duration are refused; 16000 Hz with 10 ms frames is accepted, even
// with an empty delegate.
TEST(TLKAudioSessionOutInitTest, RefusesUnsupportedCodecSettings) {
  SimRuntime rt;
  TLKLogger logger;
  EXPECT_FALSE(TLKAudioSessionOut::init(44100, 20, logger, rt.clock(), {}));
  EXPECT_FALSE(TLKAudioSessionOut::init(48000, 0, logger, rt.clock(), {}));
  EXPECT_TRUE(TLKAudioSessionOut::init(16000, 10, logger, rt.clock(), {}));
}

// Real speech between stretches of quiet room noise, with RNNoise judging voice: the gate opens within
// two frames of the first word, closes about 2.8 s after the last, and DTX then sends one packet a second.
TEST_F(TLKAudioSessionOutTest, RnnoiseGatesRealSpeech) {
  const auto words = test::speech(0);
  ASSERT_FALSE(words.empty());
  // Noise first, then the words, then a noise tail. The words are summed with tail noise so the
  // speech sits in the same room noise, clamped to -32767..32767.
  std::vector<int16_t> signal = test::noise(kRate, 30, 9);
  const size_t speechStart = signal.size();
  signal.insert(signal.end(), words.begin(), words.end());
  const auto tail = test::noise(kRate * 6, 30, 10);
  signal.insert(signal.end(), tail.begin(), tail.end());
  for (size_t i = speechStart; i < speechStart + words.size(); ++i)
    signal[i] = int16_t(std::clamp(signal[i] + tail[i % tail.size()], -32767, 32767));

  session->addFilter(std::make_shared<TLKAudioFilterRnnoise>(logger));
  session->setDtxEnabled(true);
  const int64_t start = rt.nowMs();
  int64_t firstWordMs = -1, lastWordMs = -1, openedMs = -1, closedMs = -1;
  // Each call passes 480 samples (10 ms) with a 20 ms context flag. Word times come from the clean
  // words' level being above -45 dB, not from the mix.
  for (size_t at = 0; at + 480 <= signal.size(); at += 480) {
    const int64_t t = rt.nowMs() - start;
    if (at >= speechStart && at + 480 <= speechStart + words.size() &&
        test::levelDb({&words[at - speechStart], 480}) > -45) {
      if (firstWordMs < 0) firstWordMs = t;
      lastWordMs = t;
    }
    TLKAudioFrameContext context;
    context.setFlag(TLKAudioFrameFlagForMs(20));
    session->processNewAudioCaptureData(&signal[at], 960, context);
    // The gate counts as opened only at or after the first word, and as closed only after the
    // last.
    if (session->vadActive() && openedMs < 0 && t >= firstWordMs && firstWordMs >= 0) openedMs = t;
    if (!session->vadActive() && openedMs >= 0 && t > lastWordMs && closedMs < 0) closedMs = t;
    rt.advance(10);
  }
  ASSERT_GE(firstWordMs, 0);
  ASSERT_GE(openedMs, 0);
  EXPECT_LE(openedMs - firstWordMs, 40) << "two 20 ms frames";
  ASSERT_GE(closedMs, 0);
  // Closing may fall up to 500 ms either side of 2800 ms after the last word.
  EXPECT_NEAR(double(closedMs - lastWordMs), 2800, 500);
  // After the gate closed: one packet per second of silence.
  const auto gaps = gapsAfter(start + closedMs);
  ASSERT_GE(gaps.size(), 2u);
  for (int64_t gap : gaps) EXPECT_NEAR(double(gap), 1000, 20);
}

}  // namespace
}  // namespace tlk
