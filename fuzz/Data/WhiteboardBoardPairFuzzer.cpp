// Feeds one command sequence derived from the input, in the same order, to two boards and checks
// that they stay byte-equal: processing depends on the commands and their order alone, whatever
// the commands name (unknown elements, future versions, reused ids, huge point lists, deep groups).
#include <cstdint>
#include <cstdlib>

#include "Data/TLKWhiteboard.h"
#include "Data/TLKWhiteboardCommand.h"
#include "Data/WhiteboardCommandProgram.h"
#include "Data/WhiteboardSnapshot.h"
#include "Runtime/SimRuntime.h"
#include "Transport/TLKLog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static tlk::TLKLogger logger;
  logger.setMaxLevel(-1);
  tlk::SimRuntime rt{tlk::SimRuntime::Options{}};
  auto one = tlk::TLKWhiteboard::create({.runtime = &rt, .logger = &logger}, 1);
  auto two = tlk::TLKWhiteboard::create({.runtime = &rt, .logger = &logger}, 1);
  tlk::fuzz::FuzzInput r(data, size);
  // Each command is parsed, applied and compared as JSON, the bulk of an input's time.
  for (int n = 0; r.more() && n < 24; ++n) {
    const int64_t sender = 1 + r.byte() % 3;
    const auto wire = tlk::fuzz::nextWhiteboardCommand(r, logger);
    for (auto& board : {one, two}) {
      // The data engine's way: parse, then the transport's sender uid.
      auto c = tlk::TLKWhiteboardCommand::initWithData(wire, logger);
      if (!c) continue;
      c->setUid(sender);
      board->receiveCommand(c);
    }
    if (r.byte() % 16 == 0) {
      one->undo();
      two->undo();
    }
  }
  rt.advance(1000);
  if (tlk::test::WhiteboardSnapshot(*one) != tlk::test::WhiteboardSnapshot(*two)) std::abort();
  return 0;
}
