#include "Platform/Codec/LibavDecompressionSession.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace tlk::codec {

StatusOr<std::unique_ptr<DecompressionSession>> LibavDecompressionSession::create(
    const AVCodec* decoder, std::shared_ptr<const VideoFormatDescription> format, bool realTime,
    DecompressionOutputCallback output) {
  std::unique_ptr<LibavDecompressionSession> session(
      new LibavDecompressionSession(format, std::move(output)));
  CodecContextPtr context(avcodec_alloc_context3(decoder));
  if (!context || !session->packet_ || !session->frame_) return {kCodecAllocationErr, nullptr};
  const auto record = format->decoderConfigurationRecord();
  context->extradata = static_cast<uint8_t*>(av_mallocz(record.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!context->extradata) return {kCodecAllocationErr, nullptr};
  std::memcpy(context->extradata, record.data(), record.size());
  context->extradata_size = int(record.size());
  // Frame threads would hold pictures back; a real-time decoder outputs each frame at once.
  context->thread_count = 1;
  if (realTime) context->flags |= AV_CODEC_FLAG_LOW_DELAY;
  // Strict while the parameter sets are read, so that unusable ones fail here; tolerant afterwards.
  const int usualRecognition = context->err_recognition;
  context->err_recognition = AV_EF_EXPLODE;
  if (int ret = avcodec_open2(context.get(), decoder, nullptr); ret < 0) return {ret, nullptr};
  session->context_ = std::move(context);
  if (Status status = session->readParameterSets(); status != kCodecNoErr) return {status, nullptr};
  session->context_->err_recognition = usualRecognition;
  return {kCodecNoErr, std::move(session)};
}

Status LibavDecompressionSession::readParameterSets() {
  // The decoder only notes a bad set in the configuration record; in a packet it refuses it.
  const int lengthSize = format_->nalUnitHeaderLength();
  size_t size = 0;
  for (const auto& set : format_->parameterSets()) size += size_t(lengthSize) + set.size();
  if (av_new_packet(packet_.get(), int(size)) < 0) return kCodecAllocationErr;
  uint8_t* out = packet_->data;
  for (const auto& set : format_->parameterSets()) {
    for (int i = lengthSize - 1; i >= 0; --i) *out++ = uint8_t(set.size() >> (8 * i));
    out = std::copy(set.begin(), set.end(), out);
  }
  // A packet without a picture is an error unless pictures are being skipped.
  context_->skip_frame = AVDISCARD_NONREF;
  const int ret = avcodec_send_packet(context_.get(), packet_.get());
  context_->skip_frame = AVDISCARD_DEFAULT;
  av_packet_unref(packet_.get());
  if (ret < 0) return ret;
  while (avcodec_receive_frame(context_.get(), frame_.get()) == 0) av_frame_unref(frame_.get());
  return kCodecNoErr;
}

LibavDecompressionSession::LibavDecompressionSession(std::shared_ptr<const VideoFormatDescription> format,
                                                     DecompressionOutputCallback output)
    : format_(std::move(format)),
      output_(std::move(output)),
      packet_(av_packet_alloc()),
      frame_(av_frame_alloc()) {}

bool LibavDecompressionSession::canAcceptFormatDescription(const VideoFormatDescription& format) const {
  // The decoder holds the parameter sets it was opened with; frames carry none of their own.
  return context_ && format_->hasSameParameterSets(format);
}

Status LibavDecompressionSession::decodeFrame(const SampleBuffer& sample,
                                              std::shared_ptr<void> frameReference) {
  if (!context_) return kCodecInvalidSessionErr;
  if (sample.numSamples() == 0 || !sample.formatDescription() ||
      !canAcceptFormatDescription(*sample.formatDescription())) {
    return kCodecParameterErr;
  }
  auto data = sample.dataBuffer()->dataPointer();
  if (data.size() > size_t(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) return kCodecParameterErr;
  // libav reads a little past the end of its input: copy into a padded packet.
  if (av_new_packet(packet_.get(), int(data.size())) < 0) return kCodecAllocationErr;
  std::memcpy(packet_->data, data.data(), data.size());
  const int ret = avcodec_send_packet(context_.get(), packet_.get());
  av_packet_unref(packet_.get());
  if (ret < 0) return ret;
  return deliverFrames(frameReference);
}

Status LibavDecompressionSession::deliverFrames(const std::shared_ptr<void>& frameReference) {
  bool delivered = false;
  for (;;) {
    const int ret = avcodec_receive_frame(context_.get(), frame_.get());
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
    delivered = true;
    if (ret < 0) {
      output_(ret, kDecodeInfoNone, nullptr, frameReference);
      break;
    }
    auto picture = PixelBuffer::create(frame_->width, frame_->height, PixelFormat::NV12FullRange);
    const Status status = picture ? transfer_.transfer(*frame_, *picture) : kCodecAllocationErr;
    av_frame_unref(frame_.get());
    output_(status, kDecodeInfoNone, status == kCodecNoErr ? std::move(picture) : nullptr, frameReference);
  }
  if (!delivered) output_(kCodecNoErr, kDecodeInfoFrameDropped, nullptr, frameReference);
  return kCodecNoErr;
}

void LibavDecompressionSession::invalidate() {
  context_.reset();
}

}  // namespace tlk::codec
