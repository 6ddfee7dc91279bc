/*
 * Encodes through a libavcodec context that is rebuilt lazily. Setters record settings_ and set
 * needsReopen_, and the next encodeFrame reopens with every setting. Each submitted frame gets the
 * next pts and a pending_ entry holding its presentation time and reference. After each send,
 * packets are drained, matched to pending_ by pts, and split into parameter sets (kept in format_)
 * and length-prefixed NAL units. NV12 pictures at the session size go to an H.264 encoder without
 * copying; any other picture is converted into scaled_ through transfer_.
 */
#include "Platform/Codec/LibavCompressionSession.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "Platform/Codec/AnnexB.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace tlk::codec {
namespace {

// Used when no maximum key-frame interval is set.
constexpr int kDefaultKeyFrameInterval = 250;  // frames, as both encoders default

// H.264 keeps the unit type in the low 5 bits (7 for SPS, 8 for PPS), so 0x67 gives 7. Any other
// codec is read as HEVC, with the type in bits 1 to 6 (32 to 34 for VPS, SPS and PPS), so 0x40
// gives 32.
bool isParameterSet(CodecType type, uint8_t header) {
  if (type == CodecType::H264) {
    const int t = header & 0x1F;
    return t == 7 || t == 8;
  }
  const int t = (header >> 1) & 0x3F;
  return t >= 32 && t <= 34;
}

void appendLengthPrefixed(std::vector<uint8_t>& out, std::span<const uint8_t> unit) {
  const auto n = uint32_t(unit.size());
  // Big-endian: a 300-byte unit is preceded by 00 00 01 2C.
  out.insert(out.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
  out.insert(out.end(), unit.begin(), unit.end());
}

// The picture's memory, shared with the encoder without copying.
void releasePicture(void* opaque, uint8_t*) {
  delete static_cast<std::shared_ptr<PixelBuffer>*>(opaque);
}

}  // namespace

StatusOr<std::unique_ptr<CompressionSession>> LibavCompressionSession::create(
    const AVCodec* encoder, int width, int height, CodecType codecType, const LibavEncoderOptions& options,
    CompressionOutputCallback output) {
  if (width < 1 || height < 1 || width > PixelBuffer::kMaxDimension || height > PixelBuffer::kMaxDimension) {
    return {kCodecParameterErr, nullptr};
  }
  std::unique_ptr<LibavCompressionSession> session(
      new LibavCompressionSession(encoder, width, height, codecType, options, std::move(output)));
  // packet_ is allocated in the constructor and is checked here because the constructor cannot
  // fail.
  if (!session->packet_) return {kCodecAllocationErr, nullptr};
  if (Status status = session->open(); status != kCodecNoErr) return {status, nullptr};
  return {kCodecNoErr, std::move(session)};
}

LibavCompressionSession::LibavCompressionSession(const AVCodec* encoder, int width, int height,
                                                 CodecType codecType, const LibavEncoderOptions& options,
                                                 CompressionOutputCallback output)
    : encoder_(encoder),
      width_(width),
      height_(height),
      codecType_(codecType),
      options_(options),
      output_(std::move(output)),
      packet_(av_packet_alloc()) {}

// The new context replaces context_ only once it has opened. On failure the old context and
// needsReopen_ stay as they were, and the next encodeFrame tries again.
Status LibavCompressionSession::open() {
  CodecContextPtr context(avcodec_alloc_context3(encoder_));
  if (!context) return kCodecAllocationErr;
  // A rate of 29.97 becomes 30000/1001. The time base is its inverse, so each pts step is one
  // frame.
  const AVRational frameRate = av_d2q(settings_.expectedFrameRate, 1001000);
  context->width = width_;
  context->height = height_;
  // libx264 takes NV12 as captured; libx265 only planar 4:2:0.
  context->pix_fmt = codecType_ == CodecType::H264 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
  context->color_range = AVCOL_RANGE_JPEG;
  context->time_base = av_inv_q(frameRate);
  context->framerate = frameRate;
  context->max_b_frames = 0;
  context->thread_count = options_.threads;
  // A 2 s interval at 30 fps gives 60 frames. A tiny interval that rounds to 0 is raised to 1, and
  // 0 means the default of 250.
  context->gop_size =
      settings_.maxKeyFrameIntervalSeconds > 0
          ? int(std::clamp(std::lround(settings_.maxKeyFrameIntervalSeconds * av_q2d(frameRate)), 1L,
                           long(INT_MAX)))
          : kDefaultKeyFrameInterval;
  if (settings_.averageBitRate > 0) context->bit_rate = settings_.averageBitRate;
  if (!settings_.dataRateLimits.empty()) {
    // The tightest rate bounds the peak; the shortest window sizes the buffer.
    double maxRate = INFINITY;
    const DataRateLimit* shortest = &settings_.dataRateLimits.front();
    for (const auto& limit : settings_.dataRateLimits) {
      // For the limits {125000 bytes in 1 s, 300000 bytes in 2 s`, the rates are 1,000,000 and
      // 1,200,000 bits/s. The peak is 1,000,000, and the 1 s window gives a 1,000,000-bit buffer.
      maxRate = std::min(maxRate, double(limit.bytes) * 8 / limit.seconds);
      if (limit.seconds < shortest->seconds) shortest = &limit;
    }
    // Kept well inside int64 range before the conversion.
    context->rc_max_rate = int64_t(std::min(maxRate, double(INT64_MAX / 2)));
    context->rc_buffer_size = int(std::min<int64_t>(shortest->bytes * 8, INT_MAX));
  }
  void* priv = context->priv_data;
  // A level fixed by the picture size alone: left automatic, it follows the rate limits, and every
  // rate change would then bring new parameter sets that force receivers to rebuild their decoder.
  const bool upTo1080p = int64_t(width_) * height_ <= 1920 * 1088;
  // The negative error codes are ORed together, so any failed option leaves failed non-zero.
  int failed = av_opt_set(priv, "preset", options_.preset.c_str(), 0);
  failed |= av_opt_set(priv, "tune", "zerolatency", 0);
  failed |= av_opt_set_int(priv, "forced-idr", 1, 0);
  if (codecType_ == CodecType::H264) {
    failed |= av_opt_set(priv, "level", upTo1080p ? "4.1" : "5.1", 0);
    // The fast presets switch the 8×8 transform off, and the stream would then say Main.
    if (settings_.highOrMainProfile) {
      failed |= av_opt_set(priv, "profile", "high", 0);
      failed |= av_opt_set(priv, "x264-params", "8x8dct=1", 0);
    }
    // A negative value means no mode was set, and the encoder's default stays.
    if (settings_.entropyMode >= 0) {
      failed |= av_opt_set(priv, "coder",
                           settings_.entropyMode == int(H264EntropyMode::CABAC) ? "cabac" : "cavlc", 0);
    }
  } else {
    // Closed GOPs so every key frame is an IDR picture; no version banner in the stream.
    failed |= av_opt_set(priv, "x265-params",
                         upTo1080p ? "open-gop=0:info=0:log-level=error:level-idc=4.1"
                                   : "open-gop=0:info=0:log-level=error:level-idc=5.1",
                         0);
    if (settings_.highOrMainProfile) failed |= av_opt_set(priv, "profile", "main", 0);
  }
  if (failed) return kCodecUnsupportedErr;
  // libav's own error passes through as the status.
  if (int ret = avcodec_open2(context.get(), encoder_, nullptr); ret < 0) return ret;

  // The old context is discarded without delivering its packets, so every frame still pending is
  // reported as dropped. The pts count then restarts at 0 with an empty pending_.
  dropPendingBefore(INT64_MAX);
  context_ = std::move(context);
  // Freed here and allocated again on next use.
  scaled_.reset();
  nextPts_ = 0;
  needsReopen_ = false;
  return kCodecNoErr;
}

// Equal values do not mark a reopen, so repeating a setting does not drop pending frames.
template <typename T>
Status LibavCompressionSession::change(T& field, T value) {
  if (invalidated_) return kCodecInvalidSessionErr;
  if (field != value) {
    field = std::move(value);
    needsReopen_ = true;
  }
  return kCodecNoErr;
}

Status LibavCompressionSession::setAverageBitRate(int64_t bitsPerSecond) {
  if (bitsPerSecond <= 0) return kCodecParameterErr;
  return change(settings_.averageBitRate, bitsPerSecond);
}

Status LibavCompressionSession::setDataRateLimits(std::span<const DataRateLimit> limits) {
  for (const auto& limit : limits) {
    // The negated test also rejects NaN seconds.
    if (limit.bytes <= 0 || !(limit.seconds > 0)) return kCodecParameterErr;
  }
  // An empty span clears the limits, and open then leaves the peak rate and buffer unset.
  return change(settings_.dataRateLimits, std::vector<DataRateLimit>(limits.begin(), limits.end()));
}

Status LibavCompressionSession::setExpectedFrameRate(double framesPerSecond) {
  // Written negated so that NaN is rejected.
  if (!(framesPerSecond >= 1 && framesPerSecond <= 1000)) return kCodecParameterErr;
  return change(settings_.expectedFrameRate, framesPerSecond);
}

Status LibavCompressionSession::setMaxKeyFrameIntervalDuration(double seconds) {
  // Zero is allowed and selects the default key-frame interval.
  if (!(seconds >= 0) || seconds > 3600) return kCodecParameterErr;
  return change(settings_.maxKeyFrameIntervalSeconds, seconds);
}

Status LibavCompressionSession::setProfileLevel(ProfileLevel profileLevel) {
  // Only the profile that matches this session's codec is accepted.
  const ProfileLevel ours =
      codecType_ == CodecType::H264 ? ProfileLevel::H264HighAutoLevel : ProfileLevel::HEVCMainAutoLevel;
  if (profileLevel != ours) return kCodecUnsupportedErr;
  return change(settings_.highOrMainProfile, true);
}

Status LibavCompressionSession::setH264EntropyMode(H264EntropyMode mode) {
  if (codecType_ != CodecType::H264) return kCodecUnsupportedErr;
  return change(settings_.entropyMode, int(mode));
}

// Changes no setting, so it never triggers a reopen.
Status LibavCompressionSession::setAllowFrameReordering(bool allow) {
  if (invalidated_) return kCodecInvalidSessionErr;
  // One packet per frame, in order: reordering would delay output.
  return allow ? kCodecUnsupportedErr : kCodecNoErr;
}

Status LibavCompressionSession::inputFrame(const std::shared_ptr<PixelBuffer>& picture, FramePtr& wrapped,
                                           AVFrame*& frame) {
  // The no-copy path needs an NV12 full-range picture, an H.264 context and the exact session
  // size.
  if (picture->pixelFormat() == PixelFormat::NV12FullRange && context_->pix_fmt == AV_PIX_FMT_NV12 &&
      picture->width() == width_ && picture->height() == height_) {
    wrapped.reset(av_frame_alloc());
    if (!wrapped) return kCodecAllocationErr;
    auto* owner = new std::shared_ptr<PixelBuffer>(picture);
    wrapped->buf[0] = av_buffer_create(picture->data(), picture->dataSize(), releasePicture, owner, 0);
    // The buffer was not created, so libav never took owner and it is freed here.
    if (!wrapped->buf[0]) {
      delete owner;
      return kCodecAllocationErr;
    }
    wrapped->format = AV_PIX_FMT_NV12;
    wrapped->width = width_;
    wrapped->height = height_;
    // NV12 has two planes: luma, then interleaved chroma.
    for (int i = 0; i < 2; ++i) {
      wrapped->data[i] = picture->baseAddressOfPlane(i);
      wrapped->linesize[i] = int(picture->bytesPerRowOfPlane(i));
    }
    frame = wrapped.get();
    return kCodecNoErr;
  }
  // One conversion frame is allocated once and reused for every later picture.
  if (!scaled_) {
    scaled_.reset(av_frame_alloc());
    if (!scaled_) return kCodecAllocationErr;
    scaled_->format = context_->pix_fmt;
    scaled_->width = width_;
    scaled_->height = height_;
    if (av_frame_get_buffer(scaled_.get(), 0) < 0) {
      scaled_.reset();
      return kCodecAllocationErr;
    }
  }
  // Gives scaled_ its own buffer again if the encoder still holds a reference to the previous
  // contents.
  if (av_frame_make_writable(scaled_.get()) < 0) return kCodecAllocationErr;
  if (Status status = transfer_.transfer(*picture, *scaled_); status != kCodecNoErr) return status;
  frame = scaled_.get();
  return kCodecNoErr;
}

Status LibavCompressionSession::encodeFrame(const std::shared_ptr<PixelBuffer>& picture,
                                            MediaTime presentationTime, MediaTime, bool forceKeyFrame,
                                            std::shared_ptr<void> frameReference) {
  if (invalidated_) return kCodecInvalidSessionErr;
  if (!picture) return kCodecParameterErr;
  if (needsReopen_) {
    // A failed reopen returns before a pts is used or a pending entry is made.
    if (Status status = open(); status != kCodecNoErr) return status;
  }
  FramePtr wrapped;
  AVFrame* frame = nullptr;
  if (Status status = inputFrame(picture, wrapped, frame); status != kCodecNoErr) return status;
  // The pts is a frame counter; the caller's presentation time travels in pending_ instead.
  frame->pts = nextPts_++;
  // Together with forced-idr set in open, a forced key frame comes out as an IDR picture.
  frame->pict_type = forceKeyFrame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  pending_[frame->pts] = {presentationTime, std::move(frameReference)};
  if (int ret = avcodec_send_frame(context_.get(), frame); ret < 0) {
    // A frame the encoder refused gets no callback.
    pending_.erase(frame->pts);
    return ret;
  }
  // Packets that are ready are delivered now, so the output callback may run before this returns.
  return drainPackets();
}

Status LibavCompressionSession::completeFrames() {
  if (invalidated_) return kCodecInvalidSessionErr;
  // The same drain as in encodeFrame, without submitting a frame.
  return drainPackets();
}

void LibavCompressionSession::invalidate() {
  invalidated_ = true;
  // Pending frames are discarded without callbacks. Every later call returns before touching the
  // freed context.
  pending_.clear();
  context_.reset();
  scaled_.reset();
}

Status LibavCompressionSession::drainPackets() {
  for (;;) {
    const int ret = avcodec_receive_packet(context_.get(), packet_.get());
    // EAGAIN means the encoder wants more input. Any other negative code is returned, and the rest
    // of the packets stay in the encoder.
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return kCodecNoErr;
    if (ret < 0) return ret;
    deliverPacket(*packet_);
    av_packet_unref(packet_.get());
  }
}

// Reports each entry from the front of pending_ whose pts is below `pts` as dropped, with a sample
// that has no data and no format.
void LibavCompressionSession::dropPendingBefore(int64_t pts) {
  while (!pending_.empty() && pending_.begin()->first < pts) {
    PendingFrame frame = std::move(pending_.begin()->second);
    pending_.erase(pending_.begin());
    auto dropped = SampleBuffer::create(nullptr, nullptr, frame.presentationTime);
    output_(kCodecNoErr, kEncodeInfoFrameDropped, dropped.value, std::move(frame.reference));
  }
}

void LibavCompressionSession::deliverPacket(const AVPacket& packet) {
  auto it = pending_.find(packet.pts);
  // A packet whose pts is not pending is discarded.
  if (it == pending_.end()) return;
  // Frames submitted earlier that got no packet are reported first, so callbacks keep submission
  // order. With pending pts 3, 4 and 5 and a packet for 5, frames 3 and 4 are reported dropped
  // before 5 is delivered.
  dropPendingBefore(packet.pts);
  PendingFrame frame = std::move(it->second);
  pending_.erase(it);
  Status status = kCodecNoErr;
  auto sample = sampleFromPacket(packet, frame, status);
  output_(status, kEncodeInfoNone, std::move(sample), std::move(frame.reference));
}

std::shared_ptr<SampleBuffer> LibavCompressionSession::sampleFromPacket(const AVPacket& packet,
                                                                        const PendingFrame& frame,
                                                                        Status& status) {
  std::vector<std::span<const uint8_t>> parameterSets;
  std::vector<uint8_t> data;
  // The extra 64 bytes leave room for the 4-byte length prefixes.
  data.reserve(size_t(packet.size) + 64);
  for (auto unit : splitAnnexB({packet.data, size_t(packet.size)})) {
    // The first byte of each unit is its NAL header.
    if (isParameterSet(codecType_, unit[0])) {
      parameterSets.push_back(unit);
    } else {
      appendLengthPrefixed(data, unit);
    }
  }
  if (!parameterSets.empty()) {
    // The format description is built with 4-byte NAL lengths, matching appendLengthPrefixed.
    auto made = codecType_ == CodecType::H264
                    ? VideoFormatDescription::createFromH264ParameterSets(parameterSets, 4)
                    : VideoFormatDescription::createFromHEVCParameterSets(parameterSets, 4);
    if (!made.ok()) {
      status = made.status;
      return nullptr;
    }
    // The description is replaced only when the parameter sets differ. A packet without parameter
    // sets uses the last format_.
    if (!format_ || !format_->hasSameParameterSets(*made.value)) format_ = std::move(made.value);
  }
  const bool keyFrame = packet.flags & AV_PKT_FLAG_KEY;
  // The last argument is true for packets that libav did not flag as key frames.
  auto sample = SampleBuffer::create(BlockBuffer::createWithData(std::move(data)), format_,
                                     frame.presentationTime, !keyFrame);
  status = sample.status;
  return sample.value;
}

}  // namespace tlk::codec
