/*
 * Reads the category from the "c" key and formats the packet with its numeric source and its
 * dictionary.
 */
#include "Transport/TLKSignalPacket.h"

#include "Runtime/Dict.h"
#include "Runtime/Format.h"

namespace tlk {

std::optional<int64_t> TLKSignalPacket::category() const {
  return dict::getInt64(signalDict, "c");
}

std::string TLKSignalPacket::toString() const {
  // The source is widened to unsigned to match the %u conversion.
  return format("<TLKSignalPacket source:%u %@>", static_cast<unsigned>(source), signalDict);
}

}  // namespace tlk
