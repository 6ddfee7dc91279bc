/*
 * Wraps one mono Opus encoder and decoder whose frame size follows the chosen duration. Setters
 * only store clamped values and raise `paramModified_`. `encode` creates the encoder lazily and,
 * while the flag is set, pushes bit rate, loss, complexity and the bandwidth cap before coding.
 * Normal frames, concealment of a lost frame and rebuilding from in-band redundancy all share one
 * lazily created decoder through `decodeFrame`.
 */
#include "Audio/TLKOpus.h"

#include <opus.h>

#include <algorithm>

#include "Audio/OpusDecoders.h"
#include "Transport/TLKLog.h"

namespace tlk {

namespace {
// Fixed for every encoder; only bit rate and loss follow the quality later.
constexpr int32_t kInitialLossPercent = 5;

// Samples per frame: 48000 Hz at 20 ms gives 48000 / 50 = 960, and at 40 ms 48000 / 25 = 1920.
// Every supported rate and duration pair divides exactly.
int32_t samplesPerFrame(int32_t sampleRate, int32_t frameMs) {
  return sampleRate / (1000 / frameMs);
}
}  // namespace

bool TLKOpus::isSupportedFrameMs(int32_t frameMs) {
  return frameMs == 5 || frameMs == 10 || frameMs == 20 || frameMs == 40;
}

bool TLKOpus::isSupportedSampleRate(int32_t sampleRate) {
  return sampleRate == 8000 || sampleRate == 12000 || sampleRate == 16000 || sampleRate == 24000 ||
         sampleRate == 48000;
}

int32_t TLKOpus::bitrateForQuality(int32_t quality, int32_t sampleRate) {
  // Rate / 8000 is integer division, so 12000 Hz counts as 8000. Example: quality 3 at 16000 Hz
  // gives (7200 + 6000) x 2 = 26400 bit/s.
  return (quality * 2400 + 6000) * (sampleRate / 8000);
}

std::unique_ptr<TLKOpus> TLKOpus::initWithSampleRate(int32_t sampleRate, int32_t frameMs, TLKLogger& logger) {
  // Both must hold: a zero duration divides by zero and Opus refuses other rates.
  if (!isSupportedFrameMs(frameMs) || !isSupportedSampleRate(sampleRate)) {
    TLK_LOG(logger, TLKLogLevelWarning, "error parameter: sampleRate:%d frameMs:%d", sampleRate, frameMs);
    return nullptr;
  }
  return std::unique_ptr<TLKOpus>(new TLKOpus(sampleRate, frameMs, logger));
}

TLKOpus::TLKOpus(int32_t sampleRate, int32_t frameMs, TLKLogger& logger)
    : logger_(logger),
      sampleRate_(sampleRate),
      frameMs_(frameMs),
      encFrameSize_(samplesPerFrame(sampleRate, frameMs)),
      decFrameSize_(encFrameSize_) {}

TLKOpus::~TLKOpus() {
  if (encoder_) opus_encoder_destroy(encoder_);
  opus_decoders::destroy(decoder_);
}

bool TLKOpus::setFrameMs(int32_t frameMs) {
  if (!isSupportedFrameMs(frameMs)) {
    TLK_LOG(logger_, TLKLogLevelWarning, "error frameMs:%d", frameMs);
    return false;
  }
  if (frameMs != frameMs_) paramModified_ = true;  // the bandwidth cap depends on it
  frameMs_ = frameMs;
  encFrameSize_ = samplesPerFrame(sampleRate_, frameMs);
  decFrameSize_ = encFrameSize_;
  return true;
}

void TLKOpus::setComplexity(int32_t complexity) {
  complexity_ = std::clamp(complexity, 0, 10);
  paramModified_ = true;
}

int32_t TLKOpus::setQuality(int32_t quality) {
  if (quality != quality_) {
    quality_ = std::clamp(quality, 0, kMaxQuality);
    paramModified_ = true;
  }
  return quality_;
}

bool TLKOpus::setPacketLossPercent(int32_t percent) {
  // Always succeeds; values outside 0..25 are clamped.
  lossPercent_ = std::clamp(percent, 0, kMaxLossPercent);
  paramModified_ = true;
  return true;
}

bool TLKOpus::ensureEncoder() {
  if (encoder_) return true;
  int error = OPUS_OK;
  OpusEncoder* encoder = opus_encoder_create(sampleRate_, channels_, OPUS_APPLICATION_VOIP, &error);
  if (!encoder || error != OPUS_OK) {
    TLK_LOG(logger_, TLKLogLevelError, "failed to create an opus encoder: %s\n", opus_strerror(error));
    if (encoder) opus_encoder_destroy(encoder);
    return false;
  }
  opus_encoder_ctl(encoder, OPUS_SET_VBR(1));
  opus_encoder_ctl(encoder, OPUS_SET_DTX(1));
  opus_encoder_ctl(encoder, OPUS_SET_SIGNAL(OPUS_AUTO));
  opus_encoder_ctl(encoder, OPUS_SET_INBAND_FEC(1));
  opus_encoder_ctl(encoder, OPUS_SET_PACKET_LOSS_PERC(kInitialLossPercent));
  encoder_ = encoder;
  // Raised so the first encode replaces the initial 5% loss with the stored bit rate, loss and
  // complexity.
  paramModified_ = true;
  return true;
}

void TLKOpus::applyEncoderParameters() {
  opus_encoder_ctl(encoder_, OPUS_SET_BITRATE(bitrateForQuality(quality_, sampleRate_)));
  opus_encoder_ctl(encoder_, OPUS_SET_PACKET_LOSS_PERC(lossPercent_.load()));
  opus_encoder_ctl(encoder_, OPUS_SET_COMPLEXITY(complexity_.load()));
  // Full band would code a 40 ms packet as two 20 ms hybrid frames, and the next packet's redundancy
  // covers only the second: capped at wide band, the packet is one SILK frame that the redundancy
  // rebuilds whole.
  opus_encoder_ctl(
      encoder_, OPUS_SET_MAX_BANDWIDTH(frameMs_ == 40 ? OPUS_BANDWIDTH_WIDEBAND : OPUS_BANDWIDTH_FULLBAND));
}

bool TLKOpus::ensureDecoder() {
  if (decoder_) return true;
  int error = OPUS_OK;
  decoder_ = opus_decoders::create(sampleRate_, channels_, error);
  if (!decoder_) {
    TLK_LOG(logger_, TLKLogLevelError, "failed to create an opus decoder: %s\n", opus_strerror(error));
    return false;
  }
  return true;
}

int32_t TLKOpus::encode(std::span<const int16_t> samples, std::span<uint8_t> out, int32_t frameSize) {
  // The same `encFrameSize_` bounds the output bytes here and in `opus_encode` below.
  if (frameSize <= 0 || samples.size() < size_t(frameSize) || out.size() < size_t(encFrameSize_)) return -1;
  // A failed creation leaves `encoder_` null, so the next call tries again.
  if (!ensureEncoder()) return 0;
  // The flag is cleared before the values are read. A setter running meanwhile raises it again and
  // is applied on the next encode at the latest.
  if (paramModified_.exchange(false)) applyEncoderParameters();
  return opus_encode(encoder_, samples.data(), frameSize, out.data(), encFrameSize_);
}

int32_t TLKOpus::decodeFrame(std::span<const uint8_t> packet, std::span<int16_t> out, bool fec) {
  if (out.size() < size_t(decFrameSize_) || !ensureDecoder()) return 0;
  // Opus treats a null packet as lost and conceals one frame of `decFrameSize_` samples.
  const unsigned char* data = packet.empty() ? nullptr : packet.data();
  // With `fec` set, Opus decodes the redundancy carried in `packet` for the frame before it, not
  // the packet's own audio.
  const int result =
      opus_decode(decoder_, data, opus_int32(packet.size()), out.data(), decFrameSize_, fec ? 1 : 0);
  // Library errors come back negative and are reported as 0 samples.
  return std::max(result, 0);
}

int32_t TLKOpus::decode(std::span<const uint8_t> packet, std::span<int16_t> out) {
  return decodeFrame(packet, out, false);
}

int32_t TLKOpus::decodeWithFEC(std::span<const uint8_t> packet, std::span<int16_t> out) {
  return decodeFrame(packet, out, true);
}

}  // namespace tlk
