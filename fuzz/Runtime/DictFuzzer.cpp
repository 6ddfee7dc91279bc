#include <cstdint>
#include <string_view>

#include "Runtime/Dict.h"
#include "Runtime/Format.h"

// Outside JSON through the parser and every typed reader, then printed as a log would.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto d = tlk::dict::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!d) return 0;
  for (const char* key : {"c", "g", "f", "t", "s", "l", "ts", "id", "o", "i"}) {
    (void)tlk::dict::getInt64(*d, key);
    (void)tlk::dict::getUInt64(*d, key);
    (void)tlk::dict::getInt<int16_t>(*d, key);
    (void)tlk::dict::getDouble(*d, key);
    (void)tlk::dict::getBool(*d, key);
    (void)tlk::dict::getString(*d, key);
    (void)tlk::dict::getObject(*d, key);
    (void)tlk::dict::getArray(*d, key);
  }
  (void)tlk::format("%@", *d);
  return 0;
}
