/*
 * Reads and writes the length-prefixed JSON frame. The reader checks the prefix against the input
 * before parsing and keeps the rest as the payload. The writer renders the header through
 * TLKJsonText and then puts its byte count in front.
 */
#include "Data/TLKJsonFrame.h"

#include "Data/TLKBytesDescription.h"
#include "Transport/TLKLog.h"

namespace tlk {

std::optional<TLKJsonFrame> TLKReadJsonFrame(std::span<const uint8_t> bytes, TLKLogger& logger) {
  if (bytes.size() < 2) {
    TLK_LOG(logger, TLKLogLevelWarning, "wb: invalid whiteboard message data, %@",
            TLKBytesDescription{bytes});
    return std::nullopt;
  }
  // The length is big-endian: bytes 01 02 give 258.
  const size_t length = (size_t(bytes[0]) << 8) | bytes[1];
  // The subtraction cannot underflow, because at least 2 bytes are present; 5 bytes with a length
  // of 4 leave only 3, so the frame is refused.
  if (length > bytes.size() - 2) {
    TLK_LOG(logger, TLKLogLevelWarning, "wb: invalid whiteboard message data, %@ jsonLen:%d",
            TLKBytesDescription{bytes}, length);
    return std::nullopt;
  }
  const auto text = bytes.subspan(2, length);
  auto parsed = dict::parse(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
  if (!parsed || !parsed->is_object()) {
    TLK_LOG(logger, TLKLogLevelWarning, "wb: error to deserializing the JSON data");
    return std::nullopt;
  }
  // The payload is whatever follows the JSON and may be empty; it points into `bytes`, which must
  // outlive the frame.
  return TLKJsonFrame{std::move(*parsed), bytes.subspan(2 + length)};
}

std::optional<std::string> TLKJsonText(const Dict& header, TLKLogger& logger) {
  if (!header.is_object()) {
    TLK_LOG(logger, TLKLogLevelWarning, "wb: invalid data to json");
    return std::nullopt;
  }
  try {
    // Indent -1 gives compact text; strict handling throws on invalid UTF-8, and the catch turns
    // that into absence.
    return header.dump(-1, ' ', false, nlohmann::detail::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    TLK_LOG(logger, TLKLogLevelWarning, "wb: error to serializing the json, %@", e.what());
    return std::nullopt;
  }
}

std::optional<std::vector<uint8_t>> TLKWriteJsonFrame(const Dict& header, std::span<const uint8_t> payload,
                                                      TLKLogger& logger) {
  auto text = TLKJsonText(header, logger);
  if (!text) return std::nullopt;
  // 0xFFFF is the largest count the two length bytes hold.
  if (text->size() > 0xFFFF) {
    TLK_LOG(logger, TLKLogLevelWarning,
            "wb: json header of %lu bytes does not fit its 16-bit length, not sent", text->size());
    return std::nullopt;
  }
  std::vector<uint8_t> out;
  out.reserve(2 + text->size() + payload.size());
  // High byte first, matching the reader.
  out.push_back(uint8_t(text->size() >> 8));
  out.push_back(uint8_t(text->size()));
  out.insert(out.end(), text->begin(), text->end());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

}  // namespace tlk
