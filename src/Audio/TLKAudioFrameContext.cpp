/*
 * Reads and writes the 3-byte header sent beside each audio packet. Byte 0 is the attribute, and
 * bytes 1-2 are the extension, big-endian, whose low nibble holds the volume. Parsing rejects bad
 * lengths, setFlag keeps the duration field to one code, and the volume accessors touch only the
 * extension's low four bits.
 */
#include "Audio/TLKAudioFrameContext.h"

#include "Transport/TLKLog.h"

namespace tlk {

std::optional<TLKAudioFrameContext> TLKAudioFrameContext::initWithData(std::span<const uint8_t> data,
                                                                       TLKLogger& logger) {
  // The emptiness test comes first, so data[0] is never read on empty input.
  const bool hasExt = !data.empty() && (data[0] & TLKAudioFrameHasExtContext);
  if (data.empty() || (hasExt && data.size() != kDataSize)) {
    TLK_LOG(logger, TLKLogLevelWarning, "audio context data size %ld is not correct.", int64_t(data.size()));
    return std::nullopt;
  }
  TLKAudioFrameContext context;
  context.attribute_ = data[0];
  // For the bytes 0x80 0x01 0x0A the extension is 0x010A, and its volume is 10.
  context.attributeExt_ = hasExt ? uint16_t((data[1] << 8) | data[2]) : 0;
  return context;
}

std::array<uint8_t, TLKAudioFrameContext::kDataSize> TLKAudioFrameContext::toData() const {
  return {attribute_, uint8_t(attributeExt_ >> 8), uint8_t(attributeExt_)};
}

void TLKAudioFrameContext::setFlag(uint8_t flag) {
  // Duration codes have bits only inside the mask, so they clear the old duration first.
  // setFlag(Ms10) on Ms40 gives 0x10, and setFlag(Ms20), which is 0x00, resets the duration to 20
  // ms.
  if ((flag & ~TLKAudioFrameDurationMask) == 0) attribute_ &= uint8_t(~TLKAudioFrameDurationMask);
  attribute_ |= flag;
}

int32_t TLKAudioFrameContext::volume() const {
  return hasExtContext() ? attributeExt_ & 0x000F : -1;
}

bool TLKAudioFrameContext::setVolume(int32_t volume, TLKLogger& logger) {
  if (volume < 0 || volume > 15) {
    TLK_LOG(logger, TLKLogLevelWarning, "incorrent volume value, should between 0-15");
    return false;
  }
  // The upper 12 bits of the extension are kept.
  attributeExt_ = uint16_t((attributeExt_ & 0xFFF0) | volume);
  return true;
}

}  // namespace tlk
