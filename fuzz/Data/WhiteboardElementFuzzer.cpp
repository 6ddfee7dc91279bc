#include <cstdint>
#include <cstdlib>

#include "Data/TLKWhiteboardElement.h"
#include "Runtime/Dict.h"
#include "Transport/TLKLog.h"

// Reads an element in binary form; whatever is read must write out and read back to the same bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static tlk::TLKLogger logger;
  auto element = tlk::TLKWhiteboardElement::initWithData({data, size}, logger);
  if (!element) return 0;
  auto once = element->toGroupElementData(logger);
  if (!once) std::abort();
  auto again = tlk::TLKWhiteboardElement::initWithData(*once, logger);
  if (!again) std::abort();
  auto twice = again->toGroupElementData(logger);
  if (!twice || *twice != *once) std::abort();
  (void)element->toData(logger);
  auto stored = tlk::TLKWhiteboardElement::initWithJson(element->toJson(), logger);
  (void)stored->toJson().dump();
  (void)element->rectWithOffset();
  (void)element->points();
  return 0;
}
