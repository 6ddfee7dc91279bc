#pragma once

#include <cstdint>

namespace tlk {

class TLKWhiteboardCommand;

// Counts the board's operations; the action report fills it.
class TLKWhiteboardActionReport {
 public:
  virtual ~TLKWhiteboardActionReport() = default;
  // Every command sent or received; `to` is the target of a unicast, else 0.
  virtual void handleCommnd(const TLKWhiteboardCommand& /*command*/, int64_t /*to*/) {}
  // A local action without a command: 20 the board was stored, 21 a board was loaded.
  virtual void handleLocalAction(int32_t /*type*/) {}
};

}  // namespace tlk
