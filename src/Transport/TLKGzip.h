#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tlk {

// gzip (RFC 1952) of a byte buffer; absent only if zlib fails.
std::optional<std::vector<uint8_t>> pxGzippedData(std::span<const uint8_t> data);

// Inflates a gzip member. Absent for input that is not gzip, is cut short, is corrupt, or would
// inflate past `maxOutputBytes` (so a small hostile input cannot exhaust memory).
std::optional<std::vector<uint8_t>> pxGunzippedData(std::span<const uint8_t> data,
                                                    size_t maxOutputBytes = 64u << 20);

}  // namespace tlk
