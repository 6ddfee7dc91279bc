#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Transport/TLKLog.h"
#include "Video/TLKVideoFrameContext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static tlk::TLKLogger logger(nullptr, 16);
  const std::vector<uint8_t> input(data, data + size);
  auto context = tlk::TLKVideoFrameContext::initWithData(input, logger);
  // Exactly the 6-byte headers parse, and they serialise back to themselves.
  if ((context != nullptr) != (size == tlk::TLKVideoFrameContext::kHeaderSize)) std::abort();
  if (!context) return 0;
  if (context->toData() != input) std::abort();
  // An orientation write keeps the flags outside its field and clears only the reserved byte.
  const uint16_t before = context->attribute();
  context->setFlag(uint16_t((data[0] % 4) * 8));
  if ((context->attribute() & 0x00E7) != (before & 0x00E7) || (context->attribute() & 0xFF00) != 0)
    std::abort();
  return 0;
}
