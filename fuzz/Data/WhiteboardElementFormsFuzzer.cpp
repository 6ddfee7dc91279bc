#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Data/TLKKeyedArchive.h"
#include "Data/TLKWhiteboardElement.h"
#include "Runtime/Dict.h"
#include "Transport/TLKLog.h"

// JSON text read as a stored element (a board file) and as a keyed archive (a saved board). Whatever
// is read must write out and read back to the same form.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static tlk::TLKLogger logger(nullptr, 16);
  const auto parsed = tlk::dict::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;
  if (auto stored = tlk::TLKWhiteboardElement::initWithJson(*parsed, logger)) {
    const tlk::Dict once = stored->toJson();
    auto again = tlk::TLKWhiteboardElement::initWithJson(once, logger);
    if (!again || again->toJson() != once) std::abort();
  }
  if (auto archived = tlk::TLKWhiteboardElement::initWithCoder(tlk::TLKKeyedUnarchiver(*parsed))) {
    tlk::TLKKeyedArchiver coder;
    archived->encodeWithCoder(coder);
    auto again = tlk::TLKWhiteboardElement::initWithCoder(tlk::TLKKeyedUnarchiver(coder.archive()));
    if (!again) std::abort();
    tlk::TLKKeyedArchiver recoded;
    again->encodeWithCoder(recoded);
    if (recoded.archive() != coder.archive()) std::abort();
  }
  return 0;
}
