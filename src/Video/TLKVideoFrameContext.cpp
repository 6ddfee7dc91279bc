/*
 * Parses and writes the 6-byte big-endian header that travels with a frame, and updates its
 * attribute bits. initWithData and toData are inverses for the three 16-bit fields, while
 * forLocalPreview never reaches the bytes and comes back false after a round trip.
 */
#include "Video/TLKVideoFrameContext.h"

#include "Transport/TLKLog.h"

namespace tlk {

std::shared_ptr<TLKVideoFrameContext> TLKVideoFrameContext::initWithData(std::span<const uint8_t> data,
                                                                         TLKLogger& logger) {
  if (data.size() != kHeaderSize) {
    TLK_LOG(logger, TLKLogLevelWarning, "video context data size %ld is not correct.", int64_t(data.size()));
    return nullptr;
  }
  auto context = std::make_shared<TLKVideoFrameContext>();
  context->attribute_ = uint16_t((data[0] << 8) | data[1]);
  // The 16 bits are reinterpreted as signed, so bytes 0xFF 0xFE give 0xFFFE, which is -2.
  context->audioSeqId_ = int16_t(uint16_t((data[2] << 8) | data[3]));
  context->timestamp_ = int16_t(uint16_t((data[4] << 8) | data[5]));
  return context;
}

std::vector<uint8_t> TLKVideoFrameContext::toData() const {
  const auto seq = uint16_t(audioSeqId_);
  const auto ts = uint16_t(timestamp_);
  return {uint8_t(attribute_ >> 8), uint8_t(attribute_), uint8_t(seq >> 8), uint8_t(seq),
          uint8_t(ts >> 8),         uint8_t(ts)};
}

void TLKVideoFrameContext::setFlag(uint16_t value) {
  if (value == 0 || value == 8 || value == 16 || value == 24) {
    // The 0x00E7 mask clears the device field and bits 8 to 15. For example, attribute 0x010B with
    // value 16 gives 0x0003 | 0x10 = 0x0013.
    attribute_ = uint16_t((attribute_ & 0x00E7) | value);
  } else if (value == 32 || value == 64 || value == 96) {
    attribute_ = uint16_t((attribute_ & 0x009F) | value);
  } else {
    attribute_ = uint16_t(attribute_ | value);
  }
}

}  // namespace tlk
