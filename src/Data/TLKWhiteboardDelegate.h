#pragma once

#include <cstdint>

namespace tlk {

class TLKWhiteboardBoard;
class TLKWhiteboardCommand;

// Where a board's outgoing commands go (the data engine). Both callbacks are optional.
class TLKWhiteboardDelegate {
 public:
  virtual ~TLKWhiteboardDelegate() = default;
  // To every other member.
  virtual void sendCommand(TLKWhiteboardBoard& /*board*/, const TLKWhiteboardCommand& /*command*/) {}
  // To one member.
  virtual void sendCommand(TLKWhiteboardBoard& /*board*/, const TLKWhiteboardCommand& /*command*/,
                           int64_t /*to*/) {}
};

}  // namespace tlk
