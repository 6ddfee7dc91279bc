/*
 * Fuzzes the whiteboard command reader: anything that parses is queried and printed, and anything
 * that writes out must read back with equal data.
 */
#include <cstdint>
#include <cstdlib>

#include "Data/TLKDataFrameContext.h"
#include "Data/TLKWhiteboardCommand.h"
#include "Transport/TLKLog.h"

// Reads a data-channel message as the engine does: a 3-byte context, then a whiteboard command.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static tlk::TLKLogger logger;
  // Under 3 bytes all go to the context and the command gets an empty span, e.g. size 2 gives
  // contextSize 2.
  const size_t contextSize = size < 3 ? size : 3;
  (void)tlk::TLKDataFrameContext::initWithData({data, contextSize}, logger);
  auto command = tlk::TLKWhiteboardCommand::initWithData({data + contextSize, size - contextSize}, logger);
  if (!command) return 0;
  (void)command->command();
  (void)command->uid();
  (void)command->rect();
  (void)command->transform();
  (void)command->toString(logger);
  if (auto bytes = command->toData(logger)) {
    auto back = tlk::TLKWhiteboardCommand::initWithData(*bytes, logger);
    if (!back || back->data != command->data) std::abort();
  }
  return 0;
}
