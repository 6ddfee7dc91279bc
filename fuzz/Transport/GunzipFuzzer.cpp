#include <cstdint>
#include <cstdlib>

#include "Transport/TLKGzip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kCap = 1 << 20;
  auto out = tlk::pxGunzippedData({data, size}, kCap);
  if (out && out->size() > kCap) std::abort();
  // What inflates must pack and inflate back to itself.
  if (out) {
    auto again = tlk::pxGunzippedData(*tlk::pxGzippedData(*out), kCap);
    if (!again || *again != *out) std::abort();
  }
  return 0;
}
