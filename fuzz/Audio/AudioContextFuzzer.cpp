#include <cstdint>
#include <cstdlib>
#include <span>

#include "Audio/TLKAudioFrameContext.h"
#include "Transport/TLKLog.h"

// Any packet context through the audio context parser. What parses has exactly one frame duration, a
// volume of -1 or 0..15, and with the extension writes back to the same 3 bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static tlk::TLKLogger logger;  // no sinks: parsing logs stay in memory
  const std::span<const uint8_t> bytes(data, size);
  const auto context = tlk::TLKAudioFrameContext::initWithData(bytes, logger);
  if (!context) {
    if (size == 3 || (size > 0 && !(data[0] & 0x80))) std::abort();
    return 0;
  }
  const int durations =
      context->isFrameMs5() + context->isFrameMs10() + context->isFrameMs20() + context->isFrameMs40();
  if (durations != 1) std::abort();
  const int32_t volume = context->volume();
  if (volume < -1 || volume > 15 || (volume == -1) == context->hasExtContext()) std::abort();

  const auto written = context->toData();
  if (context->hasExtContext() && !std::equal(written.begin(), written.end(), bytes.begin(), bytes.end())) {
    std::abort();
  }
  if (tlk::TLKAudioFrameContext::initWithData(written, logger) != context) std::abort();
  return 0;
}
