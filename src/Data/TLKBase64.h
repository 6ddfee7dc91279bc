#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tlk {

// Standard Base64 (RFC 4648 section 4) with padding.
std::string TLKBase64Encode(std::span<const uint8_t> bytes);
// Absent for text with characters outside the alphabet or a wrong length or padding.
std::optional<std::vector<uint8_t>> TLKBase64Decode(std::string_view text);

}  // namespace tlk
