#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "Data/TLKBase64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  // Any bytes survive a round trip.
  const std::string text = tlk::TLKBase64Encode(bytes);
  const auto back = tlk::TLKBase64Decode(text);
  if (!back || !std::equal(back->begin(), back->end(), bytes.begin(), bytes.end())) std::abort();
  // Any text that decodes decodes again the same after re-encoding.
  const auto decoded = tlk::TLKBase64Decode(std::string_view(reinterpret_cast<const char*>(data), size));
  if (decoded && tlk::TLKBase64Decode(tlk::TLKBase64Encode(*decoded)) != decoded) std::abort();
  return 0;
}
