/*
 * Parses the 3-byte data-channel label back into its type and attribute, the reverse of toData.
 */
#include "Data/TLKDataFrameContext.h"

#include "Transport/TLKLog.h"

namespace tlk {

std::optional<TLKDataFrameContext> TLKDataFrameContext::initWithData(std::span<const uint8_t> bytes,
                                                                     TLKLogger& logger) {
  if (bytes.size() != 3) {
    TLK_LOG(logger, TLKLogLevelWarning, "wb: data context data size %ld is not correct.", bytes.size());
    return std::nullopt;
  }
  // The attribute is big-endian: bytes {1, 0x01, 0x02} give type 1 and attribute 0x0102 = 258.
  return TLKDataFrameContext{bytes[0], static_cast<uint16_t>((bytes[1] << 8) | bytes[2])};
}

}  // namespace tlk
