// Loads store files into a board. The first byte chooses whether the rest is taken as a whole file
// (digest and all, nearly always refused) or as JSON text given a correct digest, so that the JSON
// and every element in it are read. A refused file must leave the board as it was; an accepted one
// stores again and loads to the same elements.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "Data/TLKWhiteboard.h"
#include "Data/TLKWhiteboardStoreFile.h"
#include "Data/WhiteboardSnapshot.h"
#include "Runtime/SimRuntime.h"
#include "Transport/TLKLog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static tlk::TLKLogger logger;
  if (size == 0) return 0;
  tlk::SimRuntime rt{tlk::SimRuntime::Options{}};
  auto board = tlk::TLKWhiteboard::create({.runtime = &rt, .logger = &logger}, 1);
  board->setUid(1);
  const std::span<const uint8_t> rest(data + 1, size - 1);
  const auto file =
      data[0] % 2 == 0
          ? tlk::TLKMakeStoreFile(std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()),
                                  tlk::kTLKDefaultStoreCheckString)
          : std::vector<uint8_t>(rest.begin(), rest.end());
  const std::string before = tlk::test::WhiteboardSnapshot(*board);
  const bool loaded = board->loadElements(file, 1 + data[0] / 2 % 3);
  if (!loaded) {
    if (tlk::test::WhiteboardSnapshot(*board) != before) std::abort();
    return 0;
  }
  rt.advance(10000);
  if (auto stored = board->elementsToStore()) {
    auto again = tlk::TLKWhiteboard::create({.runtime = &rt, .logger = &logger}, 1);
    again->setUid(1);
    if (!again->loadElements(*stored, 3)) std::abort();
    if (again->elements().size() != board->elements().size()) std::abort();
  }
  rt.advance(10000);
  return 0;
}
