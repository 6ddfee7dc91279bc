#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace tlk {

class TLKWhiteboardCommand;
class TLKWhiteboardElement;

// Counts the board's operations; the action report fills it.
class TLKWhiteboardActionReport {
 public:
  virtual ~TLKWhiteboardActionReport() = default;
  // Every command sent or received; `to` is the target of a unicast, else 0.
  virtual void handleCommnd(const TLKWhiteboardCommand& /*command*/, int64_t /*to*/) {}
  // A local action without a command: 20 the board was stored, 21 a board was loaded.
  virtual void handleLocalAction(int32_t /*type*/) {}
  // The local selection, each time the page cells are refreshed.
  virtual void checkElementSelectOrUnSelect(
      const std::vector<std::shared_ptr<TLKWhiteboardElement>>& /*selected*/) {}
};

}  // namespace tlk
