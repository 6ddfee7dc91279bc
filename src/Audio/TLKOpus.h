#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

struct OpusEncoder;
struct OpusDecoder;

namespace tlk {

class TLKLogger;

// One mono Opus encoder and decoder with this system's voice settings. Both are created on first use.
// Quality and expected loss may be changed from other threads; the next encode picks them up.
class TLKOpus {
 public:
  static constexpr int32_t kMaxQuality = 10;
  static constexpr int32_t kMaxLossPercent = 25;
  // Largest frame: 40 ms at 48000 Hz.
  static constexpr int32_t kMaxFrameSamples = 1920;
  // Encoder effort. 1 fits a phone's budget and stays the default and the low-end choice; elsewhere 8
  // scores about 0.4 to 0.9 MOS higher on speech (10 adds nothing) for about 2% of a core instead
  // of 0.6%.
  static constexpr int32_t kComplexityLowEnd = 1;
  static constexpr int32_t kComplexityDefault = 8;

  // Nothing (and a warning) unless the duration is 5, 10, 20 or 40 ms and Opus supports the rate.
  static std::unique_ptr<TLKOpus> initWithSampleRate(int32_t sampleRate, int32_t frameMs, TLKLogger& logger);
  ~TLKOpus();
  TLKOpus(const TLKOpus&) = delete;
  TLKOpus& operator=(const TLKOpus&) = delete;

  static bool isSupportedFrameMs(int32_t frameMs);
  static bool isSupportedSampleRate(int32_t sampleRate);
  // Encoder bit rate in bit/s for a quality 0..10.
  static int32_t bitrateForQuality(int32_t quality, int32_t sampleRate);

  // False (and a warning) with nothing changed for an unsupported duration.
  bool setFrameMs(int32_t frameMs);
  int32_t getFrameMs() const { return frameMs_; }
  // Returns the stored quality; clamped to 0..10.
  int32_t setQuality(int32_t quality);
  int32_t getQuality() const { return quality_; }
  bool setPacketLossPercent(int32_t percent);
  int32_t getPacketLossPercent() const { return lossPercent_; }
  // Clamped to 0..10.
  void setComplexity(int32_t complexity);
  int32_t getComplexity() const { return complexity_; }

  // Bytes written to `out` (at most `getEncFrameSize()` of them); 0 when no encoder could be created,
  // negative on a library error or areas too small for the frame.
  int32_t encode(std::span<const int16_t> samples, std::span<uint8_t> out, int32_t frameSize);
  // Samples decoded into `out` (which holds at least `getDecFrameSize()`); an empty packet asks for
  // concealment of one lost frame. 0 when no decoder could be created or on a library error.
  int32_t decode(std::span<const uint8_t> packet, std::span<int16_t> out);
  // Rebuilds the frame before `packet` from that packet's redundancy data.
  int32_t decodeWithFEC(std::span<const uint8_t> packet, std::span<int16_t> out);

  int32_t getEncFrameSize() const { return encFrameSize_; }
  int32_t getDecFrameSize() const { return decFrameSize_; }
  int32_t sampleRate() const { return sampleRate_; }
  int32_t channels() const { return channels_; }

 private:
  TLKOpus(int32_t sampleRate, int32_t frameMs, TLKLogger& logger);
  bool ensureEncoder();
  void applyEncoderParameters();
  bool ensureDecoder();
  int32_t decodeFrame(std::span<const uint8_t> packet, std::span<int16_t> out, bool fec);

  TLKLogger& logger_;
  const int32_t sampleRate_;
  const int32_t channels_ = 1;
  std::atomic<int32_t> frameMs_;
  int32_t encFrameSize_;
  int32_t decFrameSize_;
  OpusEncoder* encoder_ = nullptr;
  OpusDecoder* decoder_ = nullptr;
  std::atomic<int32_t> quality_{3};
  std::atomic<int32_t> lossPercent_{10};
  std::atomic<int32_t> complexity_{kComplexityLowEnd};
  std::atomic<bool> paramModified_{true};
};

}  // namespace tlk
