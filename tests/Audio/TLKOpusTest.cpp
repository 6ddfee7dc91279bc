/*
 * Tests the TLKOpus wrapper: rate and duration validation with its warnings, frame sizes, clamping
 * of quality and loss percent, and the bitrate formula. It also checks audio quality through full
 * encode/decode round trips, concealment of a missing packet, FEC recovery and decoder start-up
 * state. roundTrip runs a signal through one encoder and decoder frame by frame, and fitTone
 * measures how well a sinusoid survives.
 */
#include "Audio/TLKOpus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "Support/AudioSignals.h"
#include "Support/LogCapture.h"
#include "Transport/TLKLog.h"

namespace tlk {
namespace {

using test::speechLike;
using test::tone;

// Only whole encoder frames are processed, so the output can be shorter than the input. The packet
// buffer holds frame bytes, as large as the frame's sample count.
std::vector<int16_t> roundTrip(TLKOpus& opus, const std::vector<int16_t>& input) {
  const int32_t frame = opus.getEncFrameSize();
  std::vector<int16_t> out;
  std::vector<uint8_t> packet(frame);
  std::vector<int16_t> decoded(frame);
  for (size_t at = 0; at + frame <= input.size(); at += frame) {
    const int32_t n = opus.encode({input.data() + at, size_t(frame)}, packet, frame);
    EXPECT_GT(n, 0);
    EXPECT_EQ(opus.decode({packet.data(), size_t(n)}, decoded), frame);
    out.insert(out.end(), decoded.begin(), decoded.end());
  }
  return out;
}

// The fitted sinusoid's amplitude, and its power against the residual in dB.
struct ToneFit {
  double amplitude;
  double snrDb;
};

// Least-squares fit of the tone, phase-free: what is left over is the codec's noise and distortion.
ToneFit fitTone(const std::vector<int16_t>& out, int32_t rate, double hz) {
  // Accumulates the normal equations for out ≈ a·sin + b·cos, skipping the first tenth of a
  // second.
  double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
  for (size_t i = rate / 10; i < out.size(); ++i) {
    const double s = std::sin(2 * std::numbers::pi * hz * i / rate),
                 c = std::cos(2 * std::numbers::pi * hz * i / rate);
    ss += s * s, cc += c * c, sc += s * c, ys += out[i] * s, yc += out[i] * c;
  }
  // Solves the 2×2 system by Cramer's rule.
  const double det = ss * cc - sc * sc;
  const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
  double signal = 0, noise = 0;
  for (size_t i = rate / 10; i < out.size(); ++i) {
    const double fitted = a * std::sin(2 * std::numbers::pi * hz * i / rate) +
                          b * std::cos(2 * std::numbers::pi * hz * i / rate);
    signal += fitted * fitted;
    noise += (out[i] - fitted) * (out[i] - fitted);
  }
  // hypot(a, b) is the amplitude at any phase; the 1e-9 keeps a perfect fit from dividing by zero.
  return {std::hypot(a, b), 10 * std::log10(signal / (noise + 1e-9))};
}

// The cases accept 8, 12, 16, 24 and 48 kHz with 5, 10, 20 or 40 ms. Every rejected pair logs the
// exact warning, and every accepted one logs none.
TEST(TLKOpusTest, AcceptsOnlyValidDurationWithSupportedRate) {
  struct Case {
    int32_t rate, ms;
    bool ok;
  };
  const Case cases[] = {{48000, 20, true}, {16000, 5, true},  {8000, 40, true},   {24000, 10, true},
                        {12000, 20, true}, {48000, 0, false}, {48000, 15, false}, {44100, 20, false},
                        {16000, 0, false}, {0, 20, false},    {-48000, 20, false}};
  for (const auto& c : cases) {
    // A fresh logger per case, so the warning check sees only that case.
    TLKLogger logger;
    test::LogCapture log(logger);
    const bool ok = TLKOpus::initWithSampleRate(c.rate, c.ms, logger) != nullptr;
    EXPECT_EQ(ok, c.ok) << c.rate << "/" << c.ms;
    EXPECT_EQ(
        log.has(TLKLogLevelWarning, tlk::format("error parameter: sampleRate:%d frameMs:%d", c.rate, c.ms)),
        !c.ok);
  }
}

// Samples = rate × ms / 1000, e.g. 48000 × 20 / 1000 = 960. A refused duration leaves the previous
// 40 ms in place.
TEST(TLKOpusTest, FrameSizesFollowDuration) {
  TLKLogger logger;
  test::LogCapture log(logger);
  auto opus = TLKOpus::initWithSampleRate(48000, 20, logger);
  const std::pair<int32_t, int32_t> sizes[] = {{5, 240}, {10, 480}, {20, 960}, {40, 1920}};
  for (auto [ms, samples] : sizes) {
    EXPECT_TRUE(opus->setFrameMs(ms));
    EXPECT_EQ(opus->getFrameMs(), ms);
    EXPECT_EQ(opus->getEncFrameSize(), samples);
    EXPECT_EQ(opus->getDecFrameSize(), samples);
  }
  EXPECT_FALSE(opus->setFrameMs(0));
  EXPECT_FALSE(opus->setFrameMs(30));
  EXPECT_EQ(opus->getFrameMs(), 40);
  EXPECT_EQ(opus->getEncFrameSize(), 1920);
  EXPECT_TRUE(log.has(TLKLogLevelWarning, "error frameMs:0"));
  EXPECT_TRUE(log.has(TLKLogLevelWarning, "error frameMs:30"));
  EXPECT_EQ(TLKOpus::initWithSampleRate(16000, 10, logger)->getEncFrameSize(), 160);
}

// Defaults are quality 3 and 10 % loss. Quality is clamped to 0..10, loss to 0..25, and a clamped
// loss still returns true.
TEST(TLKOpusTest, QualityAndLossAreClamped) {
  TLKLogger logger;
  auto opus = TLKOpus::initWithSampleRate(48000, 20, logger);
  EXPECT_EQ(opus->getQuality(), 3);
  EXPECT_EQ(opus->getPacketLossPercent(), 10);
  const std::pair<int32_t, int32_t> quality[] = {{7, 7}, {-1, 0}, {11, 10}, {10, 10}, {0, 0}};
  for (auto [in, stored] : quality) {
    EXPECT_EQ(opus->setQuality(in), stored);
    EXPECT_EQ(opus->getQuality(), stored);
  }
  const std::pair<int32_t, int32_t> loss[] = {{0, 0}, {-5, 0}, {25, 25}, {40, 25}, {12, 12}};
  for (auto [in, stored] : loss) {
    EXPECT_TRUE(opus->setPacketLossPercent(in));
    EXPECT_EQ(opus->getPacketLossPercent(), stored);
  }
}

// The cases fit rate × (0.75 + 0.3 × quality): 48000 at quality 3 gives 48000 × 1.65 = 79200.
TEST(TLKOpusTest, BitrateFormula) {
  struct Case {
    int32_t quality, rate, bitrate;
  };
  const Case cases[] = {{0, 48000, 36000}, {3, 48000, 79200}, {10, 48000, 180000},
                        {0, 16000, 12000}, {3, 16000, 26400}, {10, 16000, 60000}};
  for (const auto& c : cases) EXPECT_EQ(TLKOpus::bitrateForQuality(c.quality, c.rate), c.bitrate);
}

// The encoder must actually receive the quality's bit rate: more quality, more bytes.
TEST(TLKOpusTest, QualityChangeReachesEncoder) {
  TLKLogger logger;
  auto opus = TLKOpus::initWithSampleRate(48000, 20, logger);
  const auto signal = speechLike(48000, 48000);
  auto bytesAt = [&](int32_t quality) {
    opus->setQuality(quality);
    std::vector<uint8_t> packet(opus->getEncFrameSize());
    int64_t total = 0;
    // Each step is a 960-sample, 20 ms frame at 48 kHz.
    for (size_t at = 0; at + 960 <= signal.size(); at += 960)
      total += opus->encode({signal.data() + at, 960}, packet, 960);
    return total;
  };
  const int64_t low = bytesAt(0);
  const int64_t high = bytesAt(10);
  EXPECT_GT(high, low * 2);
  // 180000 bit/s for 1 s is 22500 bytes; VBR stays in its neighbourhood.
  EXPECT_LT(high, 22500 * 3 / 2);
  // 36000 bit/s for 1 s is 4500 bytes, so the low setting must reach at least half of it.
  EXPECT_GT(low, 36000 / 8 / 2);
}

// The fitted 440 Hz amplitude must stay within 2000 of 8000, with more than 12 dB SNR.
void expectToneSurvives(int32_t rate, int32_t ms) {
  TLKLogger logger;
  auto opus = TLKOpus::initWithSampleRate(rate, ms, logger);
  const ToneFit fit = fitTone(roundTrip(*opus, tone(rate, rate, 440, 8000)), rate, 440);
  EXPECT_GT(fit.snrDb, 12) << rate << " Hz " << ms << " ms";
  EXPECT_NEAR(fit.amplitude, 8000, 2000) << rate << " Hz " << ms << " ms";
}

// At 10 ms the encoder's DTX takes a steady tone for background noise and sends most frames empty, so
// the tone is checked at the other durations; speech is checked at all of them.
TEST(TLKOpusTest, RoundTripKeepsToneAndSpeech) {
  for (int32_t rate : {48000, 16000}) {
    for (int32_t ms : {5, 20, 40}) expectToneSurvives(rate, ms);
    const auto speechIn = test::speech(0, rate);
    ASSERT_FALSE(speechIn.empty()) << "espeak-ng did not render";
    for (int32_t ms : {5, 10, 20, 40}) {
      TLKLogger logger;
      auto opus = TLKOpus::initWithSampleRate(rate, ms, logger);
      const auto out = roundTrip(*opus, speechIn);
      // Skips the first 100 ms while the encoder settles.
      const size_t skip = rate / 10;
      // The input is cut to the output's length, because roundTrip drops a partial last frame.
      const std::span in(speechIn.begin() + skip, speechIn.begin() + out.size());
      // The lag found here is reused for SNR, so codec delay is not counted as noise.
      const auto alignment = test::bestAlignment(in, std::span(out).subspan(skip), rate / 50);
      EXPECT_GT(alignment.correlation, 0.9) << rate << " Hz " << ms << " ms";
      EXPECT_GT(test::snrDb(in, std::span(out).subspan(skip), alignment.lag), 7)
          << rate << " Hz " << ms << " ms";
    }
  }
}

// An empty packet conceals one 480-sample frame (10 ms at 48 kHz). An output too small for a frame
// yields 0.
TEST(TLKOpusTest, MissingPacketIsConcealedAsOneFrame) {
  TLKLogger logger;
  auto opus = TLKOpus::initWithSampleRate(48000, 10, logger);
  std::vector<int16_t> out(480);
  EXPECT_EQ(opus->decode({}, out), 480);
  std::vector<int16_t> tooSmall(100);
  EXPECT_EQ(opus->decode({}, tooSmall), 0);
}

// Every 7th packet is lost. The next packet's redundancy rebuilds it closer to the original than the
// decoder's concealment guesses it.
TEST(TLKOpusTest, FecRecoversALostPacketBetterThanConcealment) {
  const auto speechIn = test::speech(1);
  ASSERT_FALSE(speechIn.empty());
  TLKLogger logger;
  auto sender = TLKOpus::initWithSampleRate(48000, 20, logger);
  // The sender is told to expect 10 % loss.
  sender->setPacketLossPercent(10);
  std::vector<std::vector<uint8_t>> packets;
  std::vector<uint8_t> buffer(960);
  for (size_t at = 0; at + 960 <= speechIn.size(); at += 960) {
    const int32_t n = sender->encode({speechIn.data() + at, 960}, buffer, 960);
    ASSERT_GT(n, 0);
    packets.emplace_back(buffer.begin(), buffer.begin() + n);
  }
  enum class Loss { none, concealed, fec };
  // The last packet is never lost, because its rebuild needs the next packet.
  auto isLost = [&](size_t i) { return i % 7 == 3 && i + 1 < packets.size(); };
  auto decodeAll = [&](Loss loss) {
    // A fresh receiver per mode keeps decoder state from carrying across runs.
    auto receiver = TLKOpus::initWithSampleRate(48000, 20, logger);
    std::vector<int16_t> out(packets.size() * 960);
    for (size_t i = 0; i < packets.size(); ++i) {
      const std::span frame(out.begin() + i * 960, 960);
      int32_t decoded;
      if (loss == Loss::none || !isLost(i)) {
        decoded = receiver->decode(packets[i], frame);
      } else if (loss == Loss::fec) {
        // Frame i is rebuilt from the redundancy inside packet i + 1.
        decoded = receiver->decodeWithFEC(packets[i + 1], frame);
      } else {
        decoded = receiver->decode({}, frame);
      }
      EXPECT_EQ(decoded, 960);
    }
    return out;
  };
  // Only the lost frames count, measured against what the decoder gives without loss.
  auto lostFrames = [&](const std::vector<int16_t>& out) {
    std::vector<int16_t> frames;
    for (size_t i = 0; i < packets.size(); ++i) {
      if (isLost(i)) frames.insert(frames.end(), &out[i * 960], &out[i * 960] + 960);
    }
    return frames;
  };
  const auto truth = lostFrames(decodeAll(Loss::none));
  const double fecSnr = test::snrDb(truth, lostFrames(decodeAll(Loss::fec)), 0);
  const double concealedSnr = test::snrDb(truth, lostFrames(decodeAll(Loss::concealed)), 0);
  // FEC must beat concealment by more than 8 dB on the lost frames.
  EXPECT_GT(fecSnr, concealedSnr + 8) << "fec " << fecSnr << " dB, concealment " << concealedSnr << " dB";
}

// New decoders start from a copy of one initial state: whatever decoders made before have decoded,
// every new one must decode a stream exactly as the first one did.
TEST(TLKOpusTest, EveryNewDecoderStartsFromTheInitialState) {
  const auto speechIn = test::speech(1);
  ASSERT_FALSE(speechIn.empty());
  TLKLogger logger;
  auto sender = TLKOpus::initWithSampleRate(48000, 20, logger);
  std::vector<std::vector<uint8_t>> packets;
  std::vector<uint8_t> buffer(960);
  for (size_t at = 0; at + 960 <= speechIn.size() && packets.size() < 50; at += 960) {
    const int32_t n = sender->encode({speechIn.data() + at, 960}, buffer, 960);
    ASSERT_GT(n, 0);
    packets.emplace_back(buffer.begin(), buffer.begin() + n);
  }
  auto decodeAll = [&](TLKOpus& receiver, size_t count) {
    std::vector<int16_t> out(count * 960);
    for (size_t i = 0; i < count; ++i) {
      // A loss now and then, so that concealment state is left behind too.
      const std::span<const uint8_t> packet = i % 9 == 4 ? std::span<const uint8_t>{} : packets[i];
      EXPECT_EQ(receiver.decode(packet, {out.data() + i * 960, 960}), 960);
    }
    return out;
  };
  auto first = TLKOpus::initWithSampleRate(48000, 20, logger);
  // The first decoder stops mid-stream with state left behind, and it is destroyed before the next
  // one is made.
  decodeAll(*first, packets.size() / 2);
  auto reference = TLKOpus::initWithSampleRate(48000, 20, logger);
  const auto expected = decodeAll(*reference, packets.size());
  first.reset();
  auto next = TLKOpus::initWithSampleRate(48000, 20, logger);
  // Output must match sample for sample, not approximately.
  EXPECT_EQ(decodeAll(*next, packets.size()), expected);
}

}  // namespace
}  // namespace tlk
