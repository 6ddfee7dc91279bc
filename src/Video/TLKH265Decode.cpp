/*
 * Turns received frames into decoder input and runs the decoder. decode takes lock_ and lets
 * sampleBufferOfNaluFrameLocked convert and check the frame. It then builds a decompression
 * session on demand from the held format description and submits the sample; queued pictures and
 * error reports go to deliver once the lock is released. On key frames, takeParameterSetsLocked
 * reads the leading parameter sets, records the codec in codecDec_ and hands a new format
 * description to keepFormatDescriptionLocked, which decides whether the running decoder can stay.
 * Non-key frames are refused until a key frame has supplied a description.
 */
#include "Video/TLKH265.h"
#include "Video/TLKNaluFrame.h"

namespace tlk {

using codec::CodecType;

namespace {

// Longest parameter set (with its length field) a sender may put in front of a key frame.
constexpr uint64_t kMaxParameterSetSize = 200;

// HEVC keeps the unit type in bits 1 to 6 of the header byte and H.264 in the low five bits, so
// each mask isolates one codec's type field; either codec's SPS passes, whatever codecDec_ says.
bool isSps(uint8_t header) {
  return (header & 0x7E) == 0x42 || (header & 0x1F) == 7;
}
bool isPps(uint8_t header) {
  return (header & 0x7E) == 0x44 || (header & 0x1F) == 8;
}

// With codecDec_ still None (no key frame parsed yet) nothing is accepted, so such frames are
// refused.
bool isAcceptedPictureStart(CodecType codec, uint8_t header) {
  if (codec == CodecType::HEVC) {
    const int type = hevcNaluType(header);
    return type == 1 || type == 19 || type == 20 || type == 39 || type == 40;
  }
  if (codec == CodecType::H264) {
    const int type = h264NaluType(header);
    return type == 1 || type == 5 || type == 6 || type == 8 || type == 9;
  }
  return false;
}

// A length field and a NAL header byte fit at `pos`.
bool unitStartsAt(std::span<const uint8_t> f, size_t pos) {
  // pos < size is tested first so that size - pos cannot wrap; in a 12-byte frame, positions up to
  // 7 qualify.
  return pos < f.size() && f.size() - pos >= 5;
}

}  // namespace

void TLKH265::decode(std::span<const uint8_t> frame, const Context& context) {
  // Checked before locking: frames arriving in the background take no lock and are not counted as
  // failures.
  if (isPause_->load()) {
    TLK_LOG(logger_, TLKLogLevelInfo, "decoder isPaused for background uid:%lld", from());
    return;
  }
  Outbox outbox;
  {
    std::lock_guard lock(lock_);
    // The pending request is taken and cleared atomically, so it runs once, before this frame is
    // parsed.
    if (shouldInvalidateDecompression_.exchange(false)) invalidateDecompressionSessionLocked();
    auto sample = sampleBufferOfNaluFrameLocked(frame, context.get());
    if (!sample) {
      TLK_LOG(logger_, TLKLogLevelWarning, "invalid sample buffer for decode, uid:%lld", from_);
    } else if (sample->numSamples() == 0) {
      TLK_LOG(logger_, TLKLogLevelWarning,
              "decode sampleBuffer with samples number is 0 ***** from:%lld, naluFrame:%@", from_,
              describeNaluFrame(frame));
    } else if (!decompressionSession_ && !createDecompressionSessionLocked(sample->formatDescription())) {
      // Nothing to submit to: the frame counts as a failed decode.
      countDecodeFailureLocked();
    } else {
      // The context goes in with the sample and is what the output callback casts back. A
      // successful submit clears both counters, so only failures in a row lead to a restart or a
      // report.
      const codec::Status status = decompressionSession_->decodeFrame(*sample, context);
      if (status != codec::kCodecNoErr) {
        checkStatus(status, "VTDecompressionSessionDecodeFrame");
        countDecodeFailureLocked();
      } else {
        dec_fail_count_ = 0;
        decCreateCount_ = 0;
      }
    }
    // Taken while still locked, so callbacks queued by this call and any queued earlier leave
    // together, after the lock is released.
    outbox = takeOutboxLocked();
  }
  deliver(std::move(outbox));
}

bool TLKH265::createDecompressionSessionLocked(
    const std::shared_ptr<const codec::VideoFormatDescription>& format) {
  auto output = [this](codec::Status status, uint32_t, std::shared_ptr<codec::PixelBuffer> picture,
                       std::shared_ptr<void> reference) {
    decompressionOutput(status, std::move(picture),
                        std::static_pointer_cast<TLKVideoFrameContext>(reference));
  };
  auto made = factory_.createDecompressionSession(format, codec::PixelFormat::NV12FullRange, true, output);
  if (!made.ok()) {
    TLK_LOG(logger_, TLKLogLevelWarning, "decompression create status=%i uid:%lld", made.status, from_);
    // Only queued; deliver makes the report unlocked. decompressionSession_ stays null, so the
    // next frame tries again.
    outbox_.reports.push_back(&PXSystemErrorHandler::reportDecodeCreateError);
    return false;
  }
  decompressionSession_ = std::move(made.value);
  ++decCreateCount_;
  return true;
}

void TLKH265::countDecodeFailureLocked() {
  // Post-increment: calls with the counter at 0 to 29 only count, so the 31st failure in a row
  // restarts the decoder and rewinds the counter.
  if (dec_fail_count_++ < 30) return;
  TLK_LOG(logger_, TLKLogLevelWarning, "restart deccompressionSession for fail many times uid:%lld", from_);
  if (decompressionSession_) {
    decompressionSession_->invalidate();
    decompressionSession_.reset();
  }
  dec_fail_count_ = 0;
  // decCreateCount_ is cleared by every successful submit, so a count of 2 means a rebuilt decoder
  // has failed as well.
  if (decCreateCount_ >= 2) outbox_.reports.push_back(&PXSystemErrorHandler::reportDecodeError);
}

void TLKH265::decompressionOutput(codec::Status status, std::shared_ptr<codec::PixelBuffer> picture,
                                  Context context) {
  // Failed pictures are only logged; good ones wait in outbox_ until encode or decode next takes
  // the outbox.
  if (status != codec::kCodecNoErr) {
    TLK_LOG(logger_, TLKLogLevelWarning, "decompressionOutputCallback failed, status=%d uid:%lld", status,
            from_);
    return;
  }
  outbox_.decoded.emplace_back(std::move(picture), std::move(context));
}

std::shared_ptr<codec::SampleBuffer> TLKH265::sampleBufferOfNaluFrame(std::span<const uint8_t> frame,
                                                                      const TLKVideoFrameContext* context) {
  std::lock_guard lock(lock_);
  return sampleBufferOfNaluFrameLocked(frame, context);
}

std::shared_ptr<codec::SampleBuffer> TLKH265::sampleBufferOfNaluFrameLocked(
    std::span<const uint8_t> frame, const TLKVideoFrameContext* context) {
  // Without a context the frame counts as non-key, so its parameter sets are not read.
  const int keyFrame = context ? context->isIFrame() : 0;
  // Too short for a length field and a NAL header: nothing in it can be read.
  if (frame.size() < 5) {
    TLK_LOG(logger_, TLKLogLevelWarning, "incorrect naluFrame size, uid:%lld", from_);
    return nullptr;
  }
  {
    // Both framings put the first NAL header at index 4, after a 4-byte start code or a 4-byte
    // length. So before conversion, only a frame opening with a VPS, SPS or access unit delimiter
    // gets past while no description is held.
    const uint8_t x = frame[4];
    if (hevcNaluType(x) != 32 && h264NaluType(x) != 7 && h264NaluType(x) != 9 && !videoFormatDescription_) {
      TLK_LOG(logger_, TLKLogLevelInfo,
              "video error: Frame is not an I Frame and format description is null. contextIF:%d uid:%lld",
              keyFrame, from_);
      return nullptr;
    }
  }

  std::shared_ptr<const codec::BlockBuffer> block;
  // Start-code frames are rewritten into an owned buffer; length-prefixed frames are wrapped
  // without a copy, which is why the sample may borrow frame.
  if (beginsWithStartCode(frame)) {
    block = codec::BlockBuffer::createWithData(lengthPrefixedFromStartCodes(frame));
  } else {
    block = codec::BlockBuffer::createWithMemoryBlock(frame);
  }
  const auto f = block->dataPointer();
  const size_t n = f.size();
  const int h = hevcNaluType(f[4]);
  const int a = h264NaluType(f[4]);
  const bool parameterSetStart = h == 32 || a == 7 || a == 9;
  // Only logged: the frame then goes on as a non-key frame from offset 0.
  if (keyFrame && !parameterSetStart) {
    TLK_LOG(logger_, TLKLogLevelWarning,
            "****** iframe with nalu_type not 32 or 7 or 9, must be incorrect, uid:%lld", from_);
  }

  // o is where picture data begins: after a key frame's parameter sets, otherwise 0. When o == n
  // the unit checks below are skipped.
  size_t o = 0;
  if (keyFrame && parameterSetStart) {
    auto pictureStart = takeParameterSetsLocked(f);
    if (!pictureStart) return nullptr;
    o = *pictureStart;
  }

  if (o < n) {
    if (!unitStartsAt(f, o)) {
      TLK_LOG(logger_, TLKLogLevelWarning, "incorrect naluFrame size, uid:%lld", from_);
      return nullptr;
    }
    const uint8_t first = f[o + 4];
    if (!isAcceptedPictureStart(codecDec_, first)) {
      TLK_LOG(logger_, TLKLogLevelWarning, "not processed nalu_type:%d %d ****** uid:%lld",
              hevcNaluType(first), h264NaluType(first), from_);
      return nullptr;
    }
    // Every remaining length must be nonzero and fit, so nothing handed to the decoder runs past
    // the buffer.
    if (auto bad = firstBadNaluLength(f.subspan(o))) {
      TLK_LOG(logger_, TLKLogLevelWarning, "incorrect nalu length at offset:%ld, naluFrame size:%ld uid:%lld",
              int64_t(o + *bad), int64_t(n), from_);
      return nullptr;
    }
  }
  // Catches a frame that opened with parameter sets but was not marked as a key frame, so its sets
  // were never read.
  if (!videoFormatDescription_) {
    TLK_LOG(logger_, TLKLogLevelInfo,
            "video error: Frame is not an I Frame and format description is null. contextIF:%d uid:%lld",
            keyFrame, from_);
    return nullptr;
  }

  // The sample covers only picture units; the parameter sets already live in the format
  // description.
  auto picture = codec::BlockBuffer::createReferencing(block, o, n - o);
  if (!picture) {
    TLK_LOG(logger_, TLKLogLevelError, "CMBlockBufferCreateWithMemoryBlock error:%d uid:%lld",
            codec::Status(codec::kCodecParameterErr), from_);
    return nullptr;
  }
  auto sample = codec::SampleBuffer::create(std::move(picture), videoFormatDescription_);
  if (!sample.ok()) {
    TLK_LOG(logger_, TLKLogLevelError, "CMSampleBufferCreate error:%d uid:%lld", sample.status, from_);
    return nullptr;
  }
  return sample.value;
}

// Returns the offset just past the PPS. HEVC expects VPS, SPS, PPS; H.264 an optional access unit
// delimiter, skipped and not kept, then SPS and PPS. codecDec_ is set from the first unit even
// when parsing then fails.
std::optional<size_t> TLKH265::takeParameterSetsLocked(std::span<const uint8_t> f) {
  const uint64_t n = f.size();
  const int h = hevcNaluType(f[4]);
  const int a = h264NaluType(f[4]);
  std::vector<std::span<const uint8_t>> sets;
  uint64_t pos = 0;
  // Lengths are 32-bit on the wire; sums are taken in 64 bits so that none wraps.
  auto unitLength = [&](uint64_t at) { return uint64_t(readUInt32BE(f, size_t(at))); };
  const char* function = __func__;
  // Checks the length of the unit at `pos`, keeps it as a parameter set when asked, and steps past it.
  auto takeUnit = [&](const char* sizeError, bool keep) {
    const uint64_t length = unitLength(pos);
    // Example: a 24-byte set at pos 0 needs 28 ≤ 200 and 28 ≤ n, and moves pos to 28. A huge
    // length field is refused rather than wrapped.
    if (length + 4 > kMaxParameterSetSize || pos + 4 + length > n) {
      logger_.print(TLKLogLevelError, function, __LINE__, format(sizeError, int64_t(length + 4), from_));
      return false;
    }
    if (keep) sets.push_back(f.subspan(size_t(pos) + 4, size_t(length)));
    pos += 4 + length;
    return true;
  };

  if (h == 32) {
    codecDec_ = CodecType::HEVC;
    if (!takeUnit("incorrect vps size:%d uid:%lld", true)) return std::nullopt;
  } else {
    codecDec_ = CodecType::H264;
    if (a == 9 && !takeUnit("incorrect h264 aud size:%d uid:%lld", false)) return std::nullopt;
  }

  if (!unitStartsAt(f, size_t(pos)) || !isSps(f[size_t(pos) + 4])) {
    TLK_LOG(logger_, TLKLogLevelWarning, "no sps after vps. uid:%lld", from_);
    return std::nullopt;
  }
  if (!takeUnit("incorrect sps size:%d uid:%lld", true)) return std::nullopt;

  if (!unitStartsAt(f, size_t(pos)) || !isPps(f[size_t(pos) + 4])) {
    TLK_LOG(logger_, TLKLogLevelWarning, "no pps after sps. uid:%lld", from_);
    return std::nullopt;
  }
  if (!takeUnit("incorrect pps size:%d uid:%lld", true)) return std::nullopt;

  if (h == 32) {
    auto made = codec::VideoFormatDescription::createFromHEVCParameterSets(sets, 4);
    if (!made.ok()) {
      TLK_LOG(logger_, TLKLogLevelError,
              "CMVideoFormatDescriptionCreateFromHEVCParameterSets error:%d uid:%lld", made.status, from_);
      return std::nullopt;
    }
    keepFormatDescriptionLocked(std::move(made.value));
  } else {
    auto made = codec::VideoFormatDescription::createFromH264ParameterSets(sets, 4);
    if (!made.ok()) {
      TLK_LOG(logger_, TLKLogLevelError,
              "CMVideoFormatDescriptionCreateFromH264ParameterSets error:%d uid:%lld", made.status, from_);
      return std::nullopt;
    }
    keepFormatDescriptionLocked(std::move(made.value));
  }
  return size_t(pos);
}

// With a decoder running, a description it can accept is dropped and the held one stays. One it
// cannot accept ends the decoder, so the next decode builds one for the new sets.
void TLKH265::keepFormatDescriptionLocked(std::shared_ptr<const codec::VideoFormatDescription> format) {
  if (!videoFormatDescription_) {
    videoFormatDescription_ = std::move(format);
    return;
  }
  // Without a decoder there is nothing the held sets are in use by: the newest sets win, so that
  // sets a decoder could not be built for are not kept for ever.
  if (!decompressionSession_) {
    videoFormatDescription_ = std::move(format);
    return;
  }
  if (decompressionSession_->canAcceptFormatDescription(*format)) return;
  invalidateDecompressionSessionLocked();
  videoFormatDescription_ = std::move(format);
}

}  // namespace tlk
